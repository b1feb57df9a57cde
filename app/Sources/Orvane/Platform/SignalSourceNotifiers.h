#pragma once

#include <memory>
#include <vector>

class QSocketNotifier;

namespace orvane {

class ContextSignals;

// Drives the context signals' event sources from the Qt event loop: one read notifier per
// source that has a descriptor, which calls the source's `dispatchEvents`.
//
// Threads: the thread that owns the signals and runs the event loop.
class SignalSourceNotifiers {
public:
    SignalSourceNotifiers();
    ~SignalSourceNotifiers();

    // Replaces what was watched with the sources of `context`, which must outlive the watch.
    void watch(ContextSignals& context);
    void clear();

private:
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers_;
};

}  // namespace orvane
