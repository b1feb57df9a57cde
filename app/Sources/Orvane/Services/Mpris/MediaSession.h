#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "Services/DBusAdaptorObject.h"
#include "Services/DBusPropertyPublisher.h"

namespace orvane {

class MprisRootAdaptor;
class MprisPlayerAdaptor;

// The player as the desktop's media controls see it: MPRIS 2 under the bus name
// "org.mpris.MediaPlayer2.orvane", object "/org/mpris/MediaPlayer2". Media keys, panel
// widgets and playerctl reach the five commands through it; `update` publishes the station
// and what is playing, and only values that changed go out as PropertiesChanged.
//
// Threads: everything runs on the main thread. D-Bus calls arrive there through the Qt
// event loop; each command is queued and runs after the caller has had its reply. A Set
// with a value of the wrong type (a string for Volume) is refused with InvalidArgs.
class MediaSession : public DBusAdaptorObject {
    Q_OBJECT
public:
    using Command = std::function<void()>;

    enum class PlaybackState { unknown = 0, playing = 1, paused = 2, stopped = 3 };

    static constexpr const char* serviceName = "org.mpris.MediaPlayer2.orvane";
    static constexpr const char* objectPath = "/org/mpris/MediaPlayer2";

    // `iconFile`: the application icon published as artwork; without it the installed icon
    // is looked up (once) in the freedesktop icon folders.
    explicit MediaSession(QDBusConnection bus = QDBusConnection::sessionBus(),
                          std::optional<QString> iconFile = std::nullopt, QObject* parent = nullptr);
    ~MediaSession() override;

    // Exports the player and takes the bus name; nothing is published until `update`.
    // Returns whether the object is on the bus. A second call does nothing.
    bool start(Command onPlay, Command onPause, Command onToggle, Command onNextStation, Command onPreviousStation);
    // Publishes the station and what is playing; ignored unless started.
    void update(const QString& stationName, const QString& nowPlaying, bool ready, bool paused, bool connected);
    // Leaves the bus (the name is released) and forgets what was published.
    void stop();

    // The volume the player reports (0…1); the controller passes its own here.
    void updateVolume(double volume);
    // Whether `Raise` does something: true once a window or popover can be shown.
    void setCanRaise(bool canRaise);

    bool isStarted() const { return started_; }

    // What the adaptors read.
    QString playbackStatus() const;
    const QVariantMap& metadata() const { return metadata_; }
    double volume() const { return volume_; }
    bool canRaise() const { return canRaise_; }

    // What the adaptors forward; each command runs later from the event loop.
    void requestPlay() { schedule(onPlay_); }
    void requestPause() { schedule(onPause_); }
    void requestToggle() { schedule(onToggle_); }
    void requestNext() { schedule(onNextStation_); }
    void requestPrevious() { schedule(onPreviousStation_); }
    void requestVolume(double volume);
    void requestRaise();
    void requestQuit();

signals:
    // A client set the Volume property (already clamped to 0…1).
    void volumeRequested(double volume);
    // A client called Raise while `canRaise` is true.
    void raiseRequested();
    // A client called Quit.
    void quitRequested();

private:
    void schedule(const Command& command);
    void publish();
    QVariantMap rootProperties() const;
    QVariantMap playerProperties() const;
    const QString& artworkUrl();

    QDBusConnection bus_;
    MprisRootAdaptor* root_;
    MprisPlayerAdaptor* player_;
    DBusPropertyPublisher rootPublisher_;
    DBusPropertyPublisher playerPublisher_;

    bool started_ = false;
    QString lastTitle_;
    QString lastSubtitle_;
    PlaybackState lastState_ = PlaybackState::unknown;
    std::optional<QString> iconFile_;
    std::optional<QString> artworkUrl_;  // computed on first use, kept even when empty

    Command onPlay_, onPause_, onToggle_, onNextStation_, onPreviousStation_;
    QVariantMap metadata_;
    double volume_ = 1.0;
    bool canRaise_ = false;
};

}  // namespace orvane
