#pragma once

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

#include "App/ApplicationSession.h"

namespace orvane {

// The application without a window, in the foreground: the Qt core application, the
// instance claim and the session's headless face, with an optional time limit. The command
// line configures the controller between `claim` and `exec` and prints what it shows.
//
// Threads: the main thread; one per process.
class DaemonApplication {
public:
    // Blocks the stop signals (before Qt starts its threads) and builds the Qt application.
    DaemonApplication();
    ~DaemonApplication();

    // One player per session: false when another instance owns the session, and then nothing
    // else is built. Otherwise builds the session.
    bool claim();
    ApplicationSession& session() { return *session_; }
    MoodController& controller() { return session_->controller(); }

    // Starts the session and runs until a stop (or `limit`); the exit status.
    int exec(std::optional<std::chrono::milliseconds> limit);

private:
    int argc_ = 1;
    char name_[7] = "orvane";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_;
    std::unique_ptr<ApplicationSession> session_;
    QTimer deadline_;
};

}  // namespace orvane
