#pragma once

#include <QDBusConnection>

namespace orvane {

// One Orvane per session: the first instance owns the control service name
// ("org.orvane.Orvane") on the session bus for its whole life; a second start finds the
// name taken and leaves without playing. The name is claimed before anything else is
// built, so two starts at the same moment still end with one player.
//
// Threads: the GUI thread, before the event loop runs.
class SingleInstance {
public:
    enum class Claim {
        acquired,        // this process is the instance
        alreadyRunning,  // another process owns the name
        noBus,           // no session bus: nothing to claim, and nothing to steer either
    };

    // The name that makes an instance the only one; the control service answers under it.
    static constexpr const char* busName = "org.orvane.Orvane";

    static Claim claim(QDBusConnection bus = QDBusConnection::sessionBus());
    // Gives the name back (the process is about to end).
    static void release(QDBusConnection bus = QDBusConnection::sessionBus());
};

}  // namespace orvane
