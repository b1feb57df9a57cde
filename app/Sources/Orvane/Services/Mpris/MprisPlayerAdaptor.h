#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QVariantMap>

namespace orvane {

class MediaSession;

// org.mpris.MediaPlayer2.Player for a live stream: play, pause and station steps; no
// seeking, no position, no length. Main thread.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canControl)
    Q_PROPERTY(bool CanGoPrevious READ canControl)
    Q_PROPERTY(bool CanPlay READ canControl)
    Q_PROPERTY(bool CanPause READ canControl)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)
public:
    static constexpr const char* interfaceName = "org.mpris.MediaPlayer2.Player";

    explicit MprisPlayerAdaptor(MediaSession* session);

    QString playbackStatus() const;
    // One speed: the rate and its range are 1.0 (paused shows in PlaybackStatus), and a
    // requested rate is ignored.
    double rate() const { return 1.0; }
    void setRate(double) {}
    double minimumRate() const { return 1.0; }
    double maximumRate() const { return 1.0; }
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    qlonglong position() const { return 0; }
    bool canControl() const { return true; }
    bool canSeek() const { return false; }

public slots:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    // A radio that stops only pauses: the next Play continues where the music is.
    void Stop();
    void Play();
    // A live stream cannot seek, and a radio opens nothing. The parameter names are the
    // interface's own: they are what introspection shows.
    void Seek(qlonglong Offset) { (void)Offset; }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) { (void)TrackId, (void)Position; }
    void OpenUri(const QString& Uri) { (void)Uri; }

signals:
    void Seeked(qlonglong Position);

private:
    MediaSession* session_;
};

}  // namespace orvane
