#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class QSocketNotifier;

namespace orvane {

class SignalSource;

// Watches one context source's descriptor on the Qt event loop and hands its events to it.
// When the source loses its connection the descriptor is no longer watched (a dead one reads
// as always ready and would spin the loop) and reconnect() is tried on a slow timer until the
// source is back. The source must outlive the watcher.
class SignalSourceWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultRetryInterval{5'000};

    explicit SignalSourceWatcher(SignalSource& source, std::chrono::milliseconds retryInterval = kDefaultRetryInterval,
                                 QObject* parent = nullptr);
    ~SignalSourceWatcher() override;

    bool isWatching() const { return notifier_ != nullptr; }
    bool isRetrying() const { return retry_.isActive(); }

private:
    void watch();
    void dispatch();
    void retry();

    SignalSource& source_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer retry_;
};

}  // namespace orvane
