/*
 * Wires controller signals to the session and session requests back to the controller. Each
 * controller start puts the session on the bus and pushes the current state at once; later
 * presentation changes push it again, and a controller stop takes the session off.
 */
#include "Services/Mpris/MediaSessionBinding.h"

#include <QPointer>

#include "Controller/MoodController.h"
#include "Services/Mpris/MediaSession.h"

namespace orvane {

MediaSessionBinding::MediaSessionBinding(MoodController& controller, MediaSession& session, QObject* parent)
    : QObject(parent), controller_(controller), session_(session) {
    // Set before any start, so the first values recorded on the bus carry the real volume.
    session_.updateVolume(controller_.volume());
    connect(&controller_, &MoodController::volumeChanged, this, [this] { session_.updateVolume(controller_.volume()); });
    connect(&session_, &MediaSession::volumeRequested, &controller_, &MoodController::pushVolume);
    connect(&controller_, &MoodController::presentationChanged, this, &MediaSessionBinding::publish);
    connect(&controller_, &MoodController::started, this, &MediaSessionBinding::start);
    connect(&controller_, &MoodController::stopped, &session_, &MediaSession::stop);
    // A controller already running has emitted its started signal before the connection above
    // existed.
    if (controller_.isRunning()) start();
}

void MediaSessionBinding::start() {
    // The commands run later from the event loop; the controller may be gone by then.
    const QPointer<MoodController> controller(&controller_);
    session_.start([controller] { if (controller) controller->setPaused(false); },
                   [controller] { if (controller) controller->setPaused(true); },
                   [controller] { if (controller) controller->togglePaused(); },
                   [controller] { if (controller) controller->stepStation(1); },
                   [controller] { if (controller) controller->stepStation(-1); });
    // Needed because start discards nothing but also shows no station; if the bus refused the
    // session, update ignores this call.
    publish();
}

void MediaSessionBinding::publish() {
    const EngineStatus& status = controller_.status();
    // A connection error or a model download counts as not connected, so clients see Stopped.
    session_.update(QString::fromStdString(status.stationName), controller_.formattedNowPlaying(), status.ready,
                    status.paused, !controller_.hasConnectionError() && !controller_.isDownloadingModel());
}

}  // namespace orvane
