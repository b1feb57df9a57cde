/*
 * Sets up the application process, wires its long-lived objects together and runs the event loop
 * until quit. The shared controller feeds a presenter, whose model drives the status bar and
 * receives the desktop's appearance. Those objects are locals of runTrayApplication(), so they
 * live exactly as long as the loop and are destroyed in reverse order before the QApplication.
 */
#include "UI/TrayApplication.h"

#include <iostream>

#include <QApplication>
#include <QIcon>
#include <QQuickWindow>
#include <QSystemTrayIcon>

#include "Controller/MoodController.h"
#include "Desktop/DesktopAppearance.h"
#include "Desktop/StatusBarController.h"
#include "UI/ControllerPresenter.h"

namespace orvane::ui {

void chooseQuickRenderer() {
    // A backend named in the environment wins; otherwise Qt Quick draws in software. The choice
    // must be made before the first Quick window is created.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

int runTrayApplication(int argc, char** argv) {
    chooseQuickRenderer();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orvane"));
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    QApplication::setQuitOnLastWindowClosed(false);  // the popover hides; the tray stays
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    }

    MoodController& controller = MoodController::shared();
    ControllerPresenter presenter(controller);
    desktop::DesktopAppearance appearance;
    const auto followAppearance = [&] { presenter.model().setAppearance(appearance.dark(), appearance.reduceMotion()); };
    QObject::connect(&appearance, &desktop::DesktopAppearance::changed, &presenter, followAppearance);
    // The signal reports only later changes, so the current appearance is applied once by hand.
    followAppearance();

    desktop::StatusBarController statusBar(&presenter.model(), &presenter);
    QObject::connect(&presenter.model(), &PopoverModel::quitRequested, &app, &QApplication::quit);
    // Stops the controller while the application and the objects above still exist.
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
