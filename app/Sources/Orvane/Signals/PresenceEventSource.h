#pragma once

#include <functional>
#include <string>

namespace orvane {

// One platform source of "the user is away" events (sleep, display power, screen lock).
// A source whose platform service is missing simply never reports.
class PresenceEventSource {
public:
    // Called with a reason ("sleep", "display" or "lock") and whether it now holds.
    using Handler = std::function<void(const std::string& reason, bool away)>;

    virtual ~PresenceEventSource() = default;
    virtual void start(Handler handler) = 0;
    // Stops reporting; the handler is dropped without being called.
    virtual void stop() = 0;
    // For sources without events of their own: look at the platform state now.
    virtual void poll() {}
    // Calls `ready` once the state the platform had at `start` has been read and reported (a
    // screen saver already active, a session already locked): at once for a source that
    // knows it, later for one that asks without waiting; never after `stop`. A source
    // without events may wait for its answer here, so the owner's event loop should not
    // (a one-shot reading does).
    virtual void whenStartStateKnown(std::function<void()> ready) { ready(); }
};

}  // namespace orvane
