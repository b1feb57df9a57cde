#include "Platform/SignalSourceNotifiers.h"

#include <QObject>
#include <QSocketNotifier>

#include "Signals/ContextSignals.h"

namespace orvane {

SignalSourceNotifiers::SignalSourceNotifiers() = default;
SignalSourceNotifiers::~SignalSourceNotifiers() = default;

void SignalSourceNotifiers::watch(ContextSignals& context) {
    clear();
    for (SignalSource* source : context.eventSources()) {
        const int descriptor = source->fileDescriptor();
        if (descriptor < 0) continue;
        auto notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                         [source] { source->dispatchEvents(); });
        notifiers_.push_back(std::move(notifier));
    }
}

void SignalSourceNotifiers::clear() { notifiers_.clear(); }

}  // namespace orvane
