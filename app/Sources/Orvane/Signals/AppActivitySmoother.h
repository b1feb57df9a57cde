#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "Signals/AppBuckets.h"
#include "Signals/FrontmostApplicationSource.h"

namespace orvane {

// An exponentially weighted share of recent time per activity bucket. Each advance credits
// the elapsed interval to the bucket that was current during it. Main thread only.
class AppActivitySmoother {
public:
    using Clock = std::chrono::system_clock;
    using Bucket = AppBuckets::Bucket;
    using Weights = std::map<Bucket, double>;  // all four buckets, summing to 1

    struct Snapshot {
        Bucket dominant;
        Weights weights;
    };

    // `tauSeconds` is raised to 15; `now` is the clock read for every "current time".
    AppActivitySmoother(AppBuckets buckets, double tauSeconds, FrontmostApplicationSource& source,
                        std::function<Clock::time_point()> now = Clock::now);
    ~AppActivitySmoother();
    AppActivitySmoother(const AppActivitySmoother&) = delete;
    AppActivitySmoother& operator=(const AppActivitySmoother&) = delete;

    // Follows application activations until `stop`; a second `start` does nothing.
    void start();
    void stop();
    bool isStarted() const { return observer_.has_value(); }

    void advance(Bucket to, Clock::time_point now);
    // Classifies the frontmost application, advances to `now` and reports the weights.
    Snapshot snapshot(Clock::time_point now);

    const AppBuckets& buckets() const { return buckets_; }
    double tauSeconds() const { return tauSeconds_; }
    const Weights& weights() const { return weights_; }
    Bucket currentBucket() const { return currentBucket_; }

private:
    Bucket frontmostBucket();

    AppBuckets buckets_;
    double tauSeconds_;
    Weights weights_;
    Bucket currentBucket_;
    Clock::time_point lastUpdate_;
    std::optional<FrontmostApplicationSource::ObserverID> observer_;
    FrontmostApplicationSource& source_;
    std::function<Clock::time_point()> now_;
};

}  // namespace orvane
