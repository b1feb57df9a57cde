#pragma once

#include <QDBusMessage>
#include <QObject>

#include <memory>
#include <optional>

#include "Controller/MoodController.h"

class QSocketNotifier;

namespace orvane {

class ApplicationSession;
class ControlService;
class MediaSession;
class MediaSessionBinding;
class SessionBusWatch;
class UpdaterController;

// What a face adds to a session beyond the controller and the services (the desktop's: the
// tray item, the popover, What's New; see DesktopFace).
class SessionFace {
public:
    virtual ~SessionFace() = default;
    virtual void start() = 0;  // once the controller has started
    virtual void raise() = 0;  // a media player's Raise
};
using SessionFaceMaker = std::unique_ptr<SessionFace> (*)(ApplicationSession& session, MoodController& controller,
                                                          UpdaterController& updater);

// Everything of one running Orvane, for the tray application and the headless daemon alike:
// the controller with its engine, the services other programs talk to (MPRIS, the control
// interface) and, on the desktop, the updater, the tray item, the popover and the What's New
// window. It is built in launch order and torn down in reverse (services, windows,
// controller and engine, the updater's and the downloads' threads joined), all before the
// Qt application object goes.
//
// Every way out (SIGTERM, SIGINT, SIGHUP, MPRIS Quit, the popover's and the tray menu's
// Quit, the session bus going away, a session manager ending the event loop) comes to `quit`; `exec` then stops the same way
// each time: the output fades, the engine stops, the preferences are written, the instance
// name is given back.
//
// Threads: the GUI thread, with a QCoreApplication (a QApplication for the desktop) in place
// before construction and alive after destruction. The instance name must be claimed
// (`SingleInstance`) first.
class ApplicationSession : public QObject {
    Q_OBJECT
public:
    enum class Face {
        desktop,   // tray item, popover, What's New, update checks
        headless,  // nothing on screen: the daemon
    };

    // `makeDesktop` builds the desktop face (the tray program passes DesktopFace::make), so
    // the session itself loads no graphical library.
    explicit ApplicationSession(Face face, MoodController::Options options = {}, SessionFaceMaker makeDesktop = nullptr);
    ~ApplicationSession() override;
    ApplicationSession(const ApplicationSession&) = delete;
    ApplicationSession& operator=(const ApplicationSession&) = delete;

    MoodController& controller() { return *controller_; }

    // Launches the selected model (unless one is downloading or there is no engine), starts
    // the controller and, on the desktop, offers the What's New notes of an update.
    void start();
    // Ends the event loop with `exitCode`; `exec` then stops everything. Safe to call again.
    void quit(int exitCode = 0);
    // Runs the event loop until `quit` or the application's own quit, then stops. Returns the
    // exit status.
    int exec();
    // Whether this session (one without a window) stopped to hand its place to a start with
    // a window, which plays on from where it was.
    bool handedOver() const { return handOverAnswer_.has_value(); }

private:
    void buildServices();
    void watchStopSignals();
    void watchSessionBus();
    void stop();
    void answerHandOver();

    Face face_;
    // In construction order; destroyed in reverse.
    std::unique_ptr<UpdaterController> updater_;
    std::unique_ptr<MoodController> controller_;
    std::unique_ptr<SessionFace> desktop_;
    std::unique_ptr<ControlService> control_;
    std::unique_ptr<MediaSession> mediaSession_;
    std::unique_ptr<MediaSessionBinding> mediaSessionBinding_;
    std::unique_ptr<QSocketNotifier> stopSignals_;
    std::unique_ptr<SessionBusWatch> busWatch_;
    // The answer to a hand-over, sent once the session has stopped and its names are free.
    std::optional<QDBusMessage> handOverAnswer_;
    int exitCode_ = 0;
    bool quitRequested_ = false;
    bool stopped_ = false;
};

}  // namespace orvane
