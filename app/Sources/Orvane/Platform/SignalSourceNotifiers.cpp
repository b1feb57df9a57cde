/*
 * Keeps one watcher per source that can be waited on or needs reconnecting.
 */
#include "Platform/SignalSourceNotifiers.h"

#include "Platform/SignalSourceWatcher.h"
#include "Signals/ContextSignals.h"

namespace orvane {

SignalSourceNotifiers::SignalSourceNotifiers() = default;
SignalSourceNotifiers::~SignalSourceNotifiers() = default;

void SignalSourceNotifiers::watch(ContextSignals& context) {
    // Old watchers refer to the previous context's sources, so they go first.
    clear();
    for (SignalSource* source : context.eventSources()) {
        if (source->fileDescriptor() < 0 && !source->isLost()) continue;
        watchers_.push_back(std::make_unique<SignalSourceWatcher>(*source));
    }
}

void SignalSourceNotifiers::clear() { watchers_.clear(); }

}  // namespace orvane
