/*
 * Merges the reports of several sources into one away state by keeping the set of reasons that
 * hold now. Starting hands each source a callback into `setAway`, which changes the set and tells
 * the handler when it becomes empty or stops being empty.
 */
#include "Signals/SystemPresenceMonitor.h"

namespace orvane {

SystemPresenceMonitor::SystemPresenceMonitor(std::vector<std::unique_ptr<PresenceEventSource>> sources)
    : sources_(std::move(sources)) {}

SystemPresenceMonitor::~SystemPresenceMonitor() { stop(); }

void SystemPresenceMonitor::start(AwayHandler onAwayChanged) {
    stop();
    onAwayChanged_ = std::move(onAwayChanged);
    listening_ = true;
    for (auto& source : sources_) {
        source->start([this](const std::string& reason, bool away) { setAway(reason, away); });
    }
}

void SystemPresenceMonitor::stop() {
    for (auto& source : sources_) source->stop();
    awayReasons_.clear();
    onAwayChanged_ = nullptr;
    listening_ = false;
}

void SystemPresenceMonitor::poll() {
    if (!listening_) return;
    for (auto& source : sources_) source->poll();
}

void SystemPresenceMonitor::setAway(const std::string& reason, bool away) {
    const bool wasEmpty = awayReasons_.empty();
    if (away) {
        awayReasons_.insert(reason);
    } else {
        awayReasons_.erase(reason);
    }
    // With "lock" held, adding "display" changes nothing for the handler; false is reported when
    // the last reason goes.
    if (wasEmpty == awayReasons_.empty() || !onAwayChanged_) return;
    // The handler may stop or restart the monitor, so call a copy.
    AwayHandler handler = onAwayChanged_;
    handler(!awayReasons_.empty());
}

}  // namespace orvane
