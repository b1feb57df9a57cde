#include "App/TrayApplication.h"

#include <iostream>

#include <QApplication>
#include <QIcon>
#include <QQuickWindow>
#include <QSystemTrayIcon>

#include "Controller/MoodController.h"
#include "Controller/UpdaterController.h"
#include "Platform/DesktopAppearance.h"
#include "Platform/LaunchAtLogin.h"
#include "Platform/SingleInstance.h"
#include "Services/Control/ControlClient.h"
#include "Services/Control/ControlService.h"
#include "Services/Mpris/MediaSession.h"
#include "Services/Mpris/MediaSessionBinding.h"
#include "Shell/Error.h"
#include "UI/Popover/ControllerPresenter.h"
#include "UI/Tray/StatusBarController.h"
#include "UI/Tray/TrayMenu.h"
#include "UI/WhatsNew/UpdatePrompt.h"
#include "UI/WhatsNew/WhatsNewWindowController.h"

namespace orvane::ui {

void chooseQuickRenderer() {
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

int runTrayApplication(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::cerr << "orvane: no display for the tray application; `orvane daemon` plays without one, "
                     "`orvane --help` lists the commands\n";
        return 1;
    }
    chooseQuickRenderer();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orvane"));
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    QApplication::setQuitOnLastWindowClosed(false);  // the popover hides; the tray stays
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    }

    QGuiApplication::setDesktopFileName(QStringLiteral("org.orvane.Orvane"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/desktop/org.orvane.Orvane.svg")));

    // One instance per session: a second launch shows the running one's popover and leaves.
    if (SingleInstance::claim() == SingleInstance::Claim::alreadyRunning) {
        std::cerr << "Orvane is already running; showing its player.\n";
        try {
            ControlClient().raise();
        } catch (const Error& e) {
            std::cerr << "orvane: " << e.description() << '\n';
        }
        return 0;
    }

    // The launch order: updater, controller (locations, seeding, preferences, engine), tray
    // item, model launch, controller start, and last the What's New check.
    UpdaterController& updater = UpdaterController::shared();
    new UpdatePrompt(updater);  // shows what a check found; the updater owns it
    MoodController& controller = MoodController::shared();
    ControllerPresenter presenter(controller);
    desktop::DesktopAppearance appearance;
    const auto followAppearance = [&] { presenter.model().setAppearance(appearance.dark(), appearance.reduceMotion()); };
    QObject::connect(&appearance, &desktop::DesktopAppearance::changed, &presenter, followAppearance);
    followAppearance();

    desktop::LaunchAtLogin launchAtLogin = desktop::LaunchAtLogin::forCurrentUser();
    presenter.model().setLaunchAtLogin(&launchAtLogin);

    desktop::WhatsNewWindowController& whatsNew = desktop::WhatsNewWindowController::shared();
    whatsNew.follow(&presenter.model());
    desktop::StatusBarController statusBar(&presenter.model(), &presenter, &updater);
    desktop::TrayMenu menu(&updater, {[&whatsNew] { whatsNew.presentReleaseNotes(); }, [] { QApplication::quit(); }});
    if (desktop::StatusBarController::desktopShowsMenus()) statusBar.setContextMenu(&menu);
    QObject::connect(&statusBar, &desktop::StatusBarController::whatsNewRequested, &whatsNew,
                     [&whatsNew] { whatsNew.presentReleaseNotes(); });
    QObject::connect(&presenter.model(), &PopoverModel::quitRequested, &app, &QApplication::quit);
    QObject::connect(&app, &QApplication::aboutToQuit, &controller, [&controller] {
        controller.stop();
        SingleInstance::release();
    });
    ControlService control(controller);
    control.start();
    MediaSession session;
    MediaSessionBinding sessionBinding(controller, session);
    session.setCanRaise(true);
    QObject::connect(&session, &MediaSession::raiseRequested, &statusBar, [&statusBar] {
        if (!statusBar.popover().shown()) statusBar.togglePopover();
        statusBar.popover().requestActivate();
    });
    QObject::connect(&session, &MediaSession::quitRequested, &app, &QApplication::quit);

    if (controller.hasEngine() && !controller.isDownloadingModel()) controller.launchModel(controller.selectedModel());
    controller.start();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray the popover is the only way in; show it at the pointer.
        std::cerr << "orvane: no system tray on this desktop; showing the player window instead\n";
        statusBar.togglePopover();
    }
    whatsNew.presentIfUpdated();
    return app.exec();
}

}  // namespace orvane::ui
