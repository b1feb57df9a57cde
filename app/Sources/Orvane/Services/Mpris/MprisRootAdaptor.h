#pragma once

#include <QDBusAbstractAdaptor>
#include <QStringList>

namespace orvane {

class MediaSession;

// org.mpris.MediaPlayer2: who the player is, Raise and Quit. Main thread.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    static constexpr const char* interfaceName = "org.mpris.MediaPlayer2";

    explicit MprisRootAdaptor(MediaSession* session);

    bool canQuit() const { return true; }
    bool canRaise() const;
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Orvane"); }
    // The installed desktop entry's name without ".desktop". Fullscreen and CanSetFullscreen,
    // optional in the interface, are left out: there is no window to make fullscreen.
    QString desktopEntry() const { return QStringLiteral("org.orvane.Orvane"); }
    // A radio opens nothing.
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    void Raise();
    void Quit();

private:
    MediaSession* session_;
};

}  // namespace orvane
