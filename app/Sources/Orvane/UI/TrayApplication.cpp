#include "UI/TrayApplication.h"

#include <iostream>

#include <QApplication>
#include <QIcon>
#include <QQuickWindow>
#include <QSystemTrayIcon>

#include "Controller/MoodController.h"
#include "Desktop/Control/ControlService.h"
#include "Desktop/DesktopAppearance.h"
#include "Desktop/MediaSession.h"
#include "Desktop/SingleInstance.h"
#include "Desktop/StatusBarController.h"
#include "Desktop/UpdatePrompt.h"
#include "Desktop/UpdaterController.h"
#include "UI/ControllerPresenter.h"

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

    // One player per session: a second start (tray or daemon) leaves before anything is built.
    if (SingleInstance::claim() == SingleInstance::Claim::alreadyRunning) {
        std::cerr << "Orvane is already running.\n";
        return 0;
    }

    MoodController& controller = MoodController::shared();
    ControllerPresenter presenter(controller);
    desktop::DesktopAppearance appearance;
    const auto followAppearance = [&] { presenter.model().setAppearance(appearance.dark(), appearance.reduceMotion()); };
    QObject::connect(&appearance, &desktop::DesktopAppearance::changed, &presenter, followAppearance);
    followAppearance();

    UpdaterController& updater = UpdaterController::shared();
    UpdatePrompt updatePrompt(updater);  // tells what a check found
    desktop::StatusBarController statusBar(&presenter.model(), &presenter, &updater);
    QObject::connect(&presenter.model(), &PopoverModel::quitRequested, &app, &QApplication::quit);
    ControlService control(controller);  // `orvane ctl` and other scripts steer it over D-Bus
    control.start();
    QObject::connect(&controller.mediaSession(), &MediaSession::quitRequested, &app, &QApplication::quit);
    QObject::connect(&app, &QApplication::aboutToQuit, &controller, [&controller] { controller.stop(); });
    controller.launchModel(controller.selectedModel());
    controller.start();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray the popover is the only way in; show it at the pointer.
        std::cerr << "orvane: no system tray on this desktop; showing the player window instead\n";
        statusBar.togglePopover();
    }
    return app.exec();
}

}  // namespace orvane::ui
