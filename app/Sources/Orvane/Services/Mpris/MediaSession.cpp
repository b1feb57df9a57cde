/*
 * Holds one snapshot of player state and offers it on D-Bus through two adaptors that read it
 * back. State flows out from update, updateVolume and setCanRaise into the members, then through
 * publish to the two property publishers, which send the differences. Requests flow in from the
 * adaptors and leave as queued commands or signals without touching the snapshot. Between start
 * and stop the object is on the bus; outside that span requests and station updates are dropped,
 * while volume and the raise flag are still remembered.
 */
#include "Services/Mpris/MediaSession.h"

#include <QDBusObjectPath>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <cmath>

#include "Services/Mpris/MprisPlayerAdaptor.h"
#include "Services/Mpris/MprisRootAdaptor.h"

namespace orvane {
namespace {

const QString appName = QStringLiteral("Orvane");

// A stable track id per station: its name with every character outside [A-Za-z0-9]
// written as _XX (hex of its UTF-8 bytes), so that an id is a valid object path element.
QDBusObjectPath trackId(const QString& title) {
    QString element;
    for (const char byte : title.toUtf8()) {
        // Plain char may be signed, and a negative byte would not format as two hex digits. "Lo-Fi
        // é" becomes "Lo_2dFi_20_c3_a9"; "_" itself becomes "_5f", so different names cannot
        // collide.
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            element += QChar(c);
        } else {
            element += QStringLiteral("_%1").arg(c, 2, 16, QChar('0'));
        }
    }
    return QDBusObjectPath(QStringLiteral("/org/orvane/Orvane/station/") + element);
}

// The installed application icon (named after the desktop entry): the scalable one first,
// then the largest picture.
QString installedIcon() {
    const QStringList candidates = {
        QStringLiteral("icons/hicolor/scalable/apps/org.orvane.Orvane.svg"),
        QStringLiteral("icons/hicolor/512x512/apps/org.orvane.Orvane.png"),
        QStringLiteral("icons/hicolor/256x256/apps/org.orvane.Orvane.png"),
        QStringLiteral("icons/hicolor/128x128/apps/org.orvane.Orvane.png"),
        QStringLiteral("pixmaps/org.orvane.Orvane.png"),
    };
    for (const QString& candidate : candidates) {
        const QString found = QStandardPaths::locate(QStandardPaths::GenericDataLocation, candidate);
        if (!found.isEmpty()) return found;
    }
    return {};
}

}  // namespace

// Both adaptors are children of this object, which is where QtDBus looks for them and what deletes
// them. They receive a session still under construction, so their constructors may only store the
// pointer.
MediaSession::MediaSession(QDBusConnection bus, std::optional<QString> iconFile, QObject* parent)
    : DBusAdaptorObject(parent),
      bus_(std::move(bus)),
      root_(new MprisRootAdaptor(this)),
      player_(new MprisPlayerAdaptor(this)),
      rootPublisher_(QString::fromLatin1(objectPath), QString::fromLatin1(MprisRootAdaptor::interfaceName)),
      playerPublisher_(QString::fromLatin1(objectPath), QString::fromLatin1(MprisPlayerAdaptor::interfaceName)),
      iconFile_(std::move(iconFile)) {}

MediaSession::~MediaSession() { stop(); }

bool MediaSession::start(Command onPlay, Command onPause, Command onToggle, Command onNextStation,
                         Command onPreviousStation) {
    if (started_) return true;
    // The object is exported before the name is taken, so a client that sees the name appear finds
    // the object already there. If the name is refused, the export is undone and a later start can
    // try again.
    if (!bus_.isConnected() || !exportOn(bus_, QString::fromLatin1(objectPath))) {
        return false;
    }
    if (!bus_.registerService(QString::fromLatin1(serviceName))) {
        bus_.unregisterObject(QString::fromLatin1(objectPath));
        return false;
    }
    started_ = true;
    onPlay_ = std::move(onPlay);
    onPause_ = std::move(onPause);
    onToggle_ = std::move(onToggle);
    onNextStation_ = std::move(onNextStation);
    onPreviousStation_ = std::move(onPreviousStation);
    publish();  // records the initial values; clients read them with GetAll
    return true;
}

void MediaSession::update(const QString& stationName, const QString& nowPlaying, bool ready, bool paused,
                          bool connected) {
    if (!started_) return;
    const QString title = stationName.isEmpty() ? appName : stationName;
    const QString subtitle = appName + QStringLiteral(" · ") + (ready ? nowPlaying : QStringLiteral("Loading…"));
    // Stopped covers both loading and a lost connection; paused matters only when ready and
    // connected.
    PlaybackState state = PlaybackState::stopped;
    if (ready && connected) state = paused ? PlaybackState::paused : PlaybackState::playing;
    // After stop the last state is unknown, which is never computed here, so the first update of a
    // new run always gets through.
    if (title == lastTitle_ && subtitle == lastSubtitle_ && state == lastState_) return;
    lastTitle_ = title;
    lastSubtitle_ = subtitle;
    lastState_ = state;

    // Metadata stays empty while stopped. The last state is stored above because publish reads it
    // through playbackStatus.
    metadata_.clear();
    if (state != PlaybackState::stopped) {
        metadata_.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId(title)));
        metadata_.insert(QStringLiteral("xesam:title"), title);
        metadata_.insert(QStringLiteral("xesam:artist"), QStringList{subtitle});
        if (const QString& art = artworkUrl(); !art.isEmpty()) metadata_.insert(QStringLiteral("mpris:artUrl"), art);
    }
    publish();
}

void MediaSession::stop() {
    if (!started_) return;
    started_ = false;
    // Only commands not yet scheduled are dropped here; one already queued holds its own copy and
    // still runs.
    onPlay_ = onPause_ = onToggle_ = onNextStation_ = onPreviousStation_ = nullptr;
    bus_.unregisterService(QString::fromLatin1(serviceName));
    bus_.unregisterObject(QString::fromLatin1(objectPath));
    metadata_.clear();
    rootPublisher_.reset();
    playerPublisher_.reset();
    lastTitle_.clear();
    lastSubtitle_.clear();
    lastState_ = PlaybackState::unknown;
}

void MediaSession::updateVolume(double volume) {
    // Comparisons with NaN are false, so std::clamp would let it through. Before start the value
    // is only stored, and start then records it.
    if (std::isnan(volume)) return;
    volume_ = std::clamp(volume, 0.0, 1.0);
    if (started_) publish();
}

void MediaSession::setCanRaise(bool canRaise) {
    canRaise_ = canRaise;
    if (started_) publish();
}

QString MediaSession::playbackStatus() const {
    switch (lastState_) {
    case PlaybackState::playing: return QStringLiteral("Playing");
    case PlaybackState::paused: return QStringLiteral("Paused");
    case PlaybackState::unknown:
    case PlaybackState::stopped: break;
    }
    return QStringLiteral("Stopped");
}

void MediaSession::requestVolume(double volume) {
    if (!started_ || std::isnan(volume)) return;
    // The stored volume stays as it is: clients see a new one only once updateVolume delivers it.
    // A request for 1.7 goes out as 1.0.
    emit volumeRequested(std::clamp(volume, 0.0, 1.0));
}

void MediaSession::requestRaise() {
    if (started_ && canRaise_) emit raiseRequested();
}

void MediaSession::requestQuit() {
    if (!started_) return;
    // Queued, so that the caller gets its reply before the application winds down.
    QMetaObject::invokeMethod(this, &MediaSession::quitRequested, Qt::QueuedConnection);
}

void MediaSession::schedule(const Command& command) {
    if (!started_ || !command) return;
    // The command is captured by copy because the reference names a member that stop may clear
    // before the event loop gets here. With this object as context, Qt drops the call if the
    // session is destroyed first.
    QMetaObject::invokeMethod(this, [command] { command(); }, Qt::QueuedConnection);
}

void MediaSession::publish() {
    rootPublisher_.publish(bus_, rootProperties());
    playerPublisher_.publish(bus_, playerProperties());
}

QVariantMap MediaSession::rootProperties() const { return {{QStringLiteral("CanRaise"), canRaise_}}; }

// The keys must match the adaptor's property names, since clients match change signals to
// properties by name.
QVariantMap MediaSession::playerProperties() const {
    return {
        {QStringLiteral("PlaybackStatus"), playbackStatus()},
        {QStringLiteral("Metadata"), metadata_},
        {QStringLiteral("Volume"), volume_},
    };
}

const QString& MediaSession::artworkUrl() {
    // An empty result is cached too, so a missing icon is searched for once. An icon file given as
    // an empty path means no artwork and no search.
    if (!artworkUrl_) {
        const QString file = iconFile_ ? *iconFile_ : installedIcon();
        artworkUrl_ = file.isEmpty() ? QString() : QUrl::fromLocalFile(file).toString();
    }
    return *artworkUrl_;
}

}  // namespace orvane
