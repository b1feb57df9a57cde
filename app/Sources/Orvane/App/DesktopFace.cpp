#include "App/DesktopFace.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSystemTrayIcon>

#include <iostream>

#include "Controller/UpdaterController.h"
#include "OrvaneReleaseNotes/ReleaseNotesCatalog.h"
#include "Platform/LaunchAtLogin.h"
#include "UI/Popover/ControllerPresenter.h"
#include "UI/Popover/DesktopAppearance.h"
#include "UI/Popover/PopoverWindow.h"
#include "UI/Tray/StatusBarController.h"
#include "UI/Tray/TrayMenu.h"
#include "UI/WhatsNew/UpdatePrompt.h"
#include "UI/WhatsNew/WhatsNewWindowController.h"

namespace orvane {

DesktopFace::DesktopFace(ApplicationSession& session, MoodController& controller, UpdaterController& updater) {
    launchAtLogin_ = std::make_unique<platform::LaunchAtLogin>(platform::LaunchAtLogin::forCurrentUser());
    appearance_ = std::make_unique<ui::DesktopAppearance>();
    presenter_ = std::make_unique<ui::ControllerPresenter>(controller);
    ui::PopoverModel& model = presenter_->model();
    const auto followAppearance = [this] {
        presenter_->model().setAppearance(appearance_->dark(), appearance_->reduceMotion());
    };
    QObject::connect(appearance_.get(), &ui::DesktopAppearance::changed, &session, followAppearance);
    followAppearance();
    model.setLaunchAtLogin(launchAtLogin_.get());
    QObject::connect(&model, &ui::PopoverModel::quitRequested, &session, [&session] { session.quit(0); });

    updatePrompt_ = std::make_unique<UpdatePrompt>(updater);
    whatsNew_ = std::make_unique<ui::WhatsNewWindowController>(&updater, ReleaseNotesCatalog::releases());
    whatsNew_->follow(&model);
    statusBar_ = std::make_unique<ui::StatusBarController>(&model, presenter_.get(), &updater);
    menu_ = std::make_unique<ui::TrayMenu>(
        &updater, ui::TrayMenu::Actions{[this] { whatsNew_->presentReleaseNotes(); }, [&session] { session.quit(0); }});
    if (ui::StatusBarController::desktopShowsMenus()) statusBar_->setContextMenu(menu_.get());
    QObject::connect(statusBar_.get(), &ui::StatusBarController::whatsNewRequested, &session,
                     [this] { whatsNew_->presentReleaseNotes(); });
    followSessionManager(session, controller);
}

// A logout through the desktop's session manager (XSMP) asks first to save, then to go (the
// event loop ends; the session stops as on any quit). The save writes what the user chose,
// and asks not to be restarted with the session: Launch at Login starts Orvane, and a
// second start would show the popover.
void DesktopFace::followSessionManager(ApplicationSession& session, MoodController& controller) {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr) return;
    QObject::connect(application, &QGuiApplication::commitDataRequest, &session, [&controller](QSessionManager& manager) {
        manager.setRestartHint(QSessionManager::RestartNever);
        controller.writePreferences();
    });
    QObject::connect(application, &QGuiApplication::saveStateRequest, &session,
                     [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); });
}

DesktopFace::~DesktopFace() {
    menu_.reset();
    statusBar_.reset();
    whatsNew_.reset();
    updatePrompt_.reset();
    presenter_.reset();
    appearance_.reset();
    launchAtLogin_.reset();
}

std::unique_ptr<SessionFace> DesktopFace::make(ApplicationSession& session, MoodController& controller,
                                               UpdaterController& updater) {
    return std::make_unique<DesktopFace>(session, controller, updater);
}

void DesktopFace::start() {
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

void DesktopFace::raise() {
    if (!statusBar_->popover().shown()) statusBar_->togglePopover();
    statusBar_->popover().requestActivate();
}

}  // namespace orvane
