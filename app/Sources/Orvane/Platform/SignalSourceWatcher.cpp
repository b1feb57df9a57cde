/*
 * Alternates between a read notifier that dispatches events and, once the source is lost, a
 * repeating timer that tries to reconnect.
 */
#include "Platform/SignalSourceWatcher.h"

#include <QSocketNotifier>

#include "Signals/SignalSource.h"

namespace orvane {

SignalSourceWatcher::SignalSourceWatcher(SignalSource& source, std::chrono::milliseconds retryInterval, QObject* parent)
    : QObject(parent), source_(source) {
    retry_.setInterval(static_cast<int>(retryInterval.count()));
    connect(&retry_, &QTimer::timeout, this, &SignalSourceWatcher::retry);
    if (source_.isLost()) {
        retry_.start();
    } else {
        watch();
    }
}

SignalSourceWatcher::~SignalSourceWatcher() = default;

void SignalSourceWatcher::watch() {
    const int descriptor = source_.fileDescriptor();
    // A source that is not lost but has no descriptor is neither watched nor retried.
    if (descriptor < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalSourceWatcher::dispatch);
}

void SignalSourceWatcher::dispatch() {
    source_.dispatchEvents();
    if (!source_.isLost()) return;
    // Deleted later: this runs inside the notifier's own signal.
    notifier_->setEnabled(false);
    notifier_.release()->deleteLater();
    retry_.start();
}

void SignalSourceWatcher::retry() {
    // On failure the timer keeps running, so the next try comes one interval later.
    if (!source_.reconnect()) return;
    retry_.stop();
    // Asks for the descriptor again, since reconnecting may change it.
    watch();
}

}  // namespace orvane
