#pragma once

#include <memory>
#include <vector>

namespace orvane {

class ContextSignals;
class SignalSourceWatcher;

// Drives the context signals' event sources from the Qt event loop: one watcher per source
// that has a descriptor (or lost its connection), which calls the source's `dispatchEvents`
// and, once the connection is gone, retries it on a slow timer instead of spinning.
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
    std::vector<std::unique_ptr<SignalSourceWatcher>> watchers_;
};

}  // namespace orvane
