#include "App/ApplicationSession.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>

#include <cstdio>

#include "Controller/UpdaterController.h"
#include "Platform/QSettingsPreferenceStore.h"
#include "Platform/SessionBusWatch.h"
#include "Platform/SingleInstance.h"
#include "Services/Control/ControlService.h"
#include "Services/Mpris/MediaSession.h"
#include "Services/Mpris/MediaSessionBinding.h"
#include "Shell/AppRuntime.h"
#include "Shell/BundleInfo.h"
#include "Shell/StopSignals.h"

namespace orvane {

ApplicationSession::ApplicationSession(Face face, MoodController::Options options, SessionFaceMaker makeDesktop)
    : face_(face) {
    // Taken from the first moment, so a stop signal during the launch waits for the loop.
    watchStopSignals();
    // The launch order: updater, controller (locations, seeding, preferences, engine), the
    // windows, then the services. An oversized preferences file goes aside before any of
    // them reads it.
    QSettingsPreferenceStore::checkApplicationFile();
    if (face_ == Face::desktop) {
        updater_ = std::make_unique<UpdaterController>(
            BundleInfo::main(), QSettingsPreferenceStore::applicationSettings(), AppRuntime::Inputs::current().environment);
    }
    controller_ = std::make_unique<MoodController>(std::move(options));
    if (face_ == Face::desktop) controller_->startNetworkOutputsFromPreferences();
    if (face_ == Face::desktop && makeDesktop != nullptr) desktop_ = makeDesktop(*this, *controller_, *updater_);
    buildServices();
    watchSessionBus();
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &ApplicationSession::stop);
}

ApplicationSession::~ApplicationSession() {
    stop();
    // Reverse order: services, windows, the controller with its engine and downloads, the
    // updater with its check in flight.
    busWatch_.reset();
    stopSignals_.reset();
    mediaSessionBinding_.reset();
    mediaSession_.reset();
    control_.reset();
    desktop_.reset();
    controller_.reset();
    updater_.reset();
}

void ApplicationSession::buildServices() {
    control_ = std::make_unique<ControlService>(*controller_);
    control_->start();
    mediaSession_ = std::make_unique<MediaSession>();
    mediaSessionBinding_ = std::make_unique<MediaSessionBinding>(*controller_, *mediaSession_);
    connect(mediaSession_.get(), &MediaSession::quitRequested, this, [this] { quit(0); });
    if (face_ == Face::headless) {
        // Without a window of its own, a start that has one takes this session's place.
        control_->setHandOver([this](const QDBusMessage& answer) {
            if (handOverAnswer_) return false;
            handOverAnswer_ = answer;
            quit(0);
            return true;
        });
    }
    if (!desktop_) return;
    mediaSession_->setCanRaise(true);
    connect(mediaSession_.get(), &MediaSession::raiseRequested, this, [this] { desktop_->raise(); });
}

void ApplicationSession::watchStopSignals() {
    stopSignals_ = std::make_unique<QSocketNotifier>(StopSignals::descriptor(), QSocketNotifier::Read);
    connect(stopSignals_.get(), &QSocketNotifier::activated, this, [this] {
        while (StopSignals::take() != 0) {
        }
        quit(0);
    });
}

// A logout takes the session's bus with it (the user's bus daemon stops with the last
// session): nothing can steer or stop the player any more, so it stops as a quit would.
void ApplicationSession::watchSessionBus() {
    busWatch_ = std::make_unique<SessionBusWatch>();
    connect(busWatch_.get(), &SessionBusWatch::lost, this, [this] {
        std::fprintf(stderr, "The session bus went away; Orvane stops.\n");
        quit(0);
    });
}

void ApplicationSession::start() {
    if (controller_->hasEngine() && !controller_->isDownloadingModel()) {
        controller_->launchModel(controller_->selectedModel());
    }
    controller_->start();
    if (desktop_) desktop_->start();
}

void ApplicationSession::quit(int exitCode) {
    if (exitCode != 0) exitCode_ = exitCode;
    quitRequested_ = true;
    QCoreApplication::exit(exitCode_);
}

int ApplicationSession::exec() {
    // A quit during the launch (a download that failed at once) came before any loop to end.
    const int loopCode = quitRequested_ ? exitCode_ : QCoreApplication::exec();
    stop();
    return exitCode_ != 0 ? exitCode_ : loopCode;
}

void ApplicationSession::stop() {
    if (stopped_) return;
    stopped_ = true;
    controller_->stop();  // fade, engine stopped, preferences written, media session gone
    SingleInstance::release();
    answerHandOver();
}

void ApplicationSession::answerHandOver() {
    if (!handOverAnswer_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.send(*handOverAnswer_);
    // A round trip to the bus after it, so the answer has left before the process ends.
    (void)bus.interface()->isServiceRegistered(QString::fromLatin1(SingleInstance::busName));
}

}  // namespace orvane
