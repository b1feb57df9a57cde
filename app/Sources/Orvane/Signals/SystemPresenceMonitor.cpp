/*
 * Merges the reports of several presence sources into one away state. A source names a reason and
 * whether it holds; setAway keeps the reasons that hold in a set, and the user is away while that
 * set is not empty. start and stop both begin from a clean set, and poll passes nothing on while
 * the monitor is not listening.
 */
#include "Signals/SystemPresenceMonitor.h"

#include <memory>

namespace orvane {

SystemPresenceMonitor::SystemPresenceMonitor(std::vector<std::unique_ptr<PresenceEventSource>> sources)
    : sources_(std::move(sources)) {}

SystemPresenceMonitor::~SystemPresenceMonitor() { stop(); }

void SystemPresenceMonitor::start(AwayHandler onAwayChanged) {
    stop();
    // Set before the sources start, so a source that reports from within its own start is heard.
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

void SystemPresenceMonitor::whenStartStateKnown(std::function<void()> ready) {
    if (!ready) return;
    if (!listening_) return ready();  // nothing to read
    auto waiting = std::make_shared<std::size_t>(sources_.size() + 1);
    auto oneKnown = [waiting, ready = std::move(ready)] {
        if (--*waiting == 0) ready();
    };
    for (auto& source : sources_) source->whenStartStateKnown(oneKnown);
    oneKnown();  // the count's own share: a source that answers at once cannot finish early
}

void SystemPresenceMonitor::setAway(const std::string& reason, bool away) {
    const bool wasEmpty = awayReasons_.empty();
    if (away) {
        awayReasons_.insert(reason);
    } else {
        awayReasons_.erase(reason);
    }
    // Only a change between empty and not empty counts: with "lock" held, adding or removing
    // "display" calls nobody.
    if (wasEmpty == awayReasons_.empty() || !onAwayChanged_) return;
    // The handler may stop or restart the monitor, so call a copy.
    AwayHandler handler = onAwayChanged_;
    handler(!awayReasons_.empty());
}

}  // namespace orvane
