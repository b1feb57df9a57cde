#pragma once

#include <QDBusConnection>

#include <filesystem>

namespace orvane {

// One Orvane per session: the first instance owns the control service name
// ("org.orvane.Orvane") on the session bus for its whole life; a second start finds the
// name taken and leaves without playing. The name is claimed before anything else is
// built, so two starts at the same moment still end with one player. Without a session bus
// the rule holds through a lock on a file in $XDG_RUNTIME_DIR ("orvane.lock"; the temporary
// folder when that is unset), held until the process ends.
//
// Threads: the GUI thread, before the event loop runs.
class SingleInstance {
public:
    enum class Claim {
        acquired,        // this process is the instance
        alreadyRunning,  // another process owns the name
        noBus,           // no session bus and no lock file: nothing to claim, nothing to steer
    };

    // The name that makes an instance the only one; the control service answers under it.
    static constexpr const char* busName = "org.orvane.Orvane";

    static Claim claim(QDBusConnection bus = QDBusConnection::sessionBus());
    // The lock file of the rule without a bus.
    static std::filesystem::path lockFile();
    // Whether another process holds that lock (an instance that runs without a bus).
    static bool lockHeldElsewhere();
    // Gives the name back (the process is about to end).
    static void release(QDBusConnection bus = QDBusConnection::sessionBus());
};

}  // namespace orvane
