#include "App/ApplicationSession.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <iostream>

#include "Controller/UpdaterController.h"
#include "OrvaneReleaseNotes/ReleaseNotesCatalog.h"
#include "Platform/DesktopAppearance.h"
#include "Platform/LaunchAtLogin.h"
#include "Platform/QSettingsPreferenceStore.h"
#include "Platform/SingleInstance.h"
#include "Services/Control/ControlService.h"
#include "Services/Mpris/MediaSession.h"
#include "Services/Mpris/MediaSessionBinding.h"
#include "Shell/AppRuntime.h"
#include "Shell/BundleInfo.h"
#include "Shell/StopSignals.h"
#include "UI/Popover/ControllerPresenter.h"
#include "UI/Popover/PopoverWindow.h"
#include "UI/Tray/StatusBarController.h"
#include "UI/Tray/TrayMenu.h"
#include "UI/WhatsNew/UpdatePrompt.h"
#include "UI/WhatsNew/WhatsNewWindowController.h"

namespace orvane {

ApplicationSession::ApplicationSession(Face face, MoodController::Options options) : face_(face) {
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
    if (face_ == Face::desktop) buildDesktop();
    buildServices();
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &ApplicationSession::stop);
}

ApplicationSession::~ApplicationSession() {
    stop();
    // Reverse order: services, windows, the controller with its engine and downloads, the
    // updater with its check in flight.
    stopSignals_.reset();
    mediaSessionBinding_.reset();
    mediaSession_.reset();
    control_.reset();
    menu_.reset();
    statusBar_.reset();
    whatsNew_.reset();
    updatePrompt_.reset();
    presenter_.reset();
    appearance_.reset();
    launchAtLogin_.reset();
    controller_.reset();
    updater_.reset();
}

void ApplicationSession::buildDesktop() {
    launchAtLogin_ = std::make_unique<desktop::LaunchAtLogin>(desktop::LaunchAtLogin::forCurrentUser());
    appearance_ = std::make_unique<desktop::DesktopAppearance>();
    presenter_ = std::make_unique<ui::ControllerPresenter>(*controller_);
    ui::PopoverModel& model = presenter_->model();
    const auto followAppearance = [this] {
        presenter_->model().setAppearance(appearance_->dark(), appearance_->reduceMotion());
    };
    connect(appearance_.get(), &desktop::DesktopAppearance::changed, this, followAppearance);
    followAppearance();
    model.setLaunchAtLogin(launchAtLogin_.get());
    connect(&model, &ui::PopoverModel::quitRequested, this, [this] { quit(0); });

    updatePrompt_ = std::make_unique<UpdatePrompt>(*updater_);
    whatsNew_ = std::make_unique<desktop::WhatsNewWindowController>(updater_.get(), ReleaseNotesCatalog::releases());
    whatsNew_->follow(&model);
    statusBar_ = std::make_unique<desktop::StatusBarController>(&model, presenter_.get(), updater_.get());
    menu_ = std::make_unique<desktop::TrayMenu>(
        updater_.get(), desktop::TrayMenu::Actions{[this] { whatsNew_->presentReleaseNotes(); }, [this] { quit(0); }});
    if (desktop::StatusBarController::desktopShowsMenus()) statusBar_->setContextMenu(menu_.get());
    connect(statusBar_.get(), &desktop::StatusBarController::whatsNewRequested, this,
            [this] { whatsNew_->presentReleaseNotes(); });
}

void ApplicationSession::buildServices() {
    control_ = std::make_unique<ControlService>(*controller_);
    control_->start();
    mediaSession_ = std::make_unique<MediaSession>();
    mediaSessionBinding_ = std::make_unique<MediaSessionBinding>(*controller_, *mediaSession_);
    connect(mediaSession_.get(), &MediaSession::quitRequested, this, [this] { quit(0); });
    if (!statusBar_) return;
    mediaSession_->setCanRaise(true);
    connect(mediaSession_.get(), &MediaSession::raiseRequested, this, [this] {
        if (!statusBar_->popover().shown()) statusBar_->togglePopover();
        statusBar_->popover().requestActivate();
    });
}

void ApplicationSession::watchStopSignals() {
    stopSignals_ = std::make_unique<QSocketNotifier>(StopSignals::descriptor(), QSocketNotifier::Read);
    connect(stopSignals_.get(), &QSocketNotifier::activated, this, [this] {
        while (StopSignals::take() != 0) {
        }
        quit(0);
    });
}

void ApplicationSession::start() {
    if (controller_->hasEngine() && !controller_->isDownloadingModel()) {
        controller_->launchModel(controller_->selectedModel());
    }
    controller_->start();
    if (face_ != Face::desktop) return;
    // Started at login (--hidden), it plays without opening a window: nobody asked for one.
    const bool hidden = QCoreApplication::arguments().contains(QStringLiteral("--hidden"));
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (hidden) {
            std::cerr << "orvane: no system tray on this desktop; run orvane again to show the player\n";
        } else {
            // Without a tray the popover is the only way in; show it at the pointer.
            std::cerr << "orvane: no system tray on this desktop; showing the player window instead\n";
            statusBar_->togglePopover();
        }
    }
    whatsNew_->presentIfUpdated();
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
    controller_->stop();  // fade, engine stopped, preferences written
    SingleInstance::release();
}

}  // namespace orvane
