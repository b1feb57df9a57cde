#include "App/TrayApplication.h"

#include <iostream>
#include <optional>

#include <QApplication>
#include <QIcon>
#include <QQuickWindow>
#include <QSystemTrayIcon>

#include "App/ApplicationSession.h"
#include "App/DesktopFace.h"
#include "Platform/SingleInstance.h"
#include "Services/Control/ControlClient.h"
#include "Shell/Error.h"
#include "Shell/StopSignals.h"
#include "UI/Painted/AnimationClock.h"
#include "UI/Painted/CappedAnimationDriver.h"

namespace orvane::ui {

namespace {

// What a second start says when the running instance has no window and cannot hand over (an
// older daemon, or one stopping already): there is no popover to show.
constexpr const char* windowlessInstanceText =
    "Orvane is already running without a window (orvane daemon), so there is no player to show.\n"
    "Steer it with the media keys or with orvane ctl (orvane ctl status, orvane ctl pause, orvane ctl station ID);\n"
    "to use the tray icon instead, stop it (Ctrl+C where it runs) and start orvane again.\n";

// A start that finds Orvane running: the tray application's popover is raised; the daemon,
// which has no window, hands its place over. What the daemon played, when this start is to
// play on from there; nothing when it is done.
std::optional<ControlClient::Playing> meetRunningInstance() {
    ControlClient client;
    try {
        if (client.hasWindow()) {
            std::cerr << "Orvane is already running; showing its player.\n";
            client.raise();
            return std::nullopt;
        }
    } catch (const Error& e) {
        std::cerr << "Orvane is already running.\norvane: " << e.description() << '\n';
        return std::nullopt;
    }
    try {
        std::cerr << "Orvane is running without a window (orvane daemon); the tray application takes over.\n";
        ControlClient::Playing playing = client.handOver();
        if (SingleInstance::claim() == SingleInstance::Claim::acquired) return playing;
        std::cerr << "Another Orvane started in the meantime; it plays.\n";
    } catch (const Error& e) {
        std::cerr << windowlessInstanceText << "orvane: " << e.description() << '\n';
    }
    return std::nullopt;
}

// Continues what the daemon played: its station (unless it is what the saved choice plays
// already: a broken favourite keeps its place in the preferences), its volume and its pause.
void playOn(MoodController& controller, const ControlClient::Playing& playing) {
    const QString station = QString::fromStdString(playing.station);
    if (!station.isEmpty() && controller.status().station != playing.station) (void)controller.switchStation(station);
    controller.pushVolume(playing.volume);
    if (playing.paused) controller.setPaused(true);
}

}  // namespace

void chooseQuickRenderer() {
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    // A window asked for a frame draws it once the event loop is free, not after Qt's default
    // 5 ms timer: the animation tick is already the frame's moment (the popover's frames
    // are paced to 30 a second), and the timer cost every frame a wake-up of its own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
}

int runTrayApplication(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::cerr << "orvane: no display for the tray application; `orvane daemon` plays without one, "
                     "`orvane --help` lists the commands\n";
        return 1;
    }
    // Before Qt starts its threads (events, D-Bus), so they inherit the block.
    StopSignals::descriptor();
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
    // Every animation moves on one tick of at most 30 a second.
    CappedAnimationDriver::installForApplication(AnimationClock::framesPerWindow);

    // One instance per session: a second launch shows the running one's popover and leaves,
    // or takes the place of one without a window.
    std::optional<ControlClient::Playing> handedOver;
    if (SingleInstance::claim() == SingleInstance::Claim::alreadyRunning) {
        handedOver = meetRunningInstance();
        if (!handedOver) return 0;
    }

    ApplicationSession session(ApplicationSession::Face::desktop, {}, &DesktopFace::make);
    if (handedOver) playOn(session.controller(), *handedOver);
    session.start();
    return session.exec();
}

}  // namespace orvane::ui
