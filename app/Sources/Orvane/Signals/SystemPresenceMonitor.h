#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Signals/PresenceEventSource.h"
#include "Signals/SignalSource.h"

namespace orvane {

// Whether the user is away: the machine sleeping, the displays sleeping or the screen
// locked. Reports each change of the away state once. Main thread only.
class SystemPresenceMonitor : public SignalSource {
public:
    using AwayHandler = std::function<void(bool away)>;

    explicit SystemPresenceMonitor(std::vector<std::unique_ptr<PresenceEventSource>> sources = {});
    ~SystemPresenceMonitor() override;
    SystemPresenceMonitor(const SystemPresenceMonitor&) = delete;
    SystemPresenceMonitor& operator=(const SystemPresenceMonitor&) = delete;

    // Restarts cleanly: stops first, then listens with an empty away set.
    void start(AwayHandler onAwayChanged);
    // Stops listening and forgets the reasons, without calling the handler.
    void stop();
    // Lets polled sources (display power) look at the platform; call every few seconds.
    void poll() override;
    // Calls `ready` once every source has read the state at start (see PresenceEventSource);
    // `isAway` then tells the whole truth. At once while not listening.
    void whenStartStateKnown(std::function<void()> ready);

    bool isAway() const { return !awayReasons_.empty(); }
    const std::set<std::string>& awayReasons() const { return awayReasons_; }

    void setAway(const std::string& reason, bool away);

private:
    std::vector<std::unique_ptr<PresenceEventSource>> sources_;
    std::set<std::string> awayReasons_;
    AwayHandler onAwayChanged_;
    bool listening_ = false;
};

}  // namespace orvane
