#include "App/DaemonApplication.h"

#include "Platform/SingleInstance.h"
#include "Shell/StopSignals.h"

namespace orvane {

namespace {

// Runs before the Qt application is built, so Qt's threads inherit the blocked signals.
int& preparedArgumentCount(int& argc) {
    StopSignals::descriptor();
    // Without a window there is no What's New prompt to offer.
    qputenv("ORVANE_HEADLESS", "1");
    return argc;
}

}  // namespace

DaemonApplication::DaemonApplication() : app_(preparedArgumentCount(argc_), argv_) {}

DaemonApplication::~DaemonApplication() = default;

bool DaemonApplication::claim() {
    if (SingleInstance::claim() == SingleInstance::Claim::alreadyRunning) return false;
    session_ = std::make_unique<ApplicationSession>(ApplicationSession::Face::headless);
    return true;
}

int DaemonApplication::exec(std::optional<std::chrono::milliseconds> limit) {
    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, &deadline_, [this] { session_->quit(0); });
    session_->start();
    if (limit) deadline_.start(*limit);
    return session_->exec();
}

}  // namespace orvane
