/*
 * Keeps a decaying average of which activity bucket was in front. Activations and snapshots both
 * end in the same update step, which first charges the elapsed time to the old bucket and only
 * then switches to the new one. The weights start entirely on the bucket that is in front at
 * construction.
 */
#include "Signals/AppActivitySmoother.h"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

constexpr double minimumTauSeconds = 15.0;
// Longer gaps (sleep, a stopped smoother) count as this much time in the old bucket.
constexpr double maximumIntervalSeconds = 600.0;

std::optional<std::string> identifierOf(const std::optional<FrontmostApplicationSource::Application>& app) {
    return app ? app->identifier : std::nullopt;
}

}  // namespace

AppActivitySmoother::AppActivitySmoother(AppBuckets buckets, double tauSeconds, FrontmostApplicationSource& source,
                                         std::function<Clock::time_point()> now)
    : buckets_(std::move(buckets)),
      tauSeconds_(std::max(tauSeconds, minimumTauSeconds)),
      source_(source),
      now_(std::move(now)) {
    currentBucket_ = frontmostBucket();
    for (Bucket b : AppBuckets::allBuckets) weights_[b] = (b == currentBucket_) ? 1.0 : 0.0;
    lastUpdate_ = now_();
}

// The registered observer captures `this`, so it has to be removed before the object goes.
AppActivitySmoother::~AppActivitySmoother() { stop(); }

void AppActivitySmoother::start() {
    if (observer_) return;
    observer_ = source_.addActivationObserver([this](const auto& app) {
        advance(buckets_.bucket(identifierOf(app)), now_());
    });
}

void AppActivitySmoother::stop() {
    if (!observer_) return;
    source_.removeActivationObserver(*observer_);
    observer_.reset();
}

void AppActivitySmoother::advance(Bucket to, Clock::time_point now) {
    double dt = std::chrono::duration<double>(now - lastUpdate_).count();
    lastUpdate_ = now;
    // The system clock can be set back; a negative interval counts as zero and leaves the weights
    // as they are.
    dt = std::clamp(dt, 0.0, maximumIntervalSeconds);
    if (dt > 0) {
        // With a tau of 15 and 15 seconds elapsed, c is about 0.37: the current bucket rises from
        // 0 to 0.63, and another one at 1 falls to 0.37.
        const double c = std::exp(-dt / tauSeconds_);
        double sum = 0;
        for (Bucket b : AppBuckets::allBuckets) {
            weights_[b] = (1 - c) * (b == currentBucket_ ? 1.0 : 0.0) + c * weights_[b];
            sum += weights_[b];
        }
        // Dividing by the sum keeps rounding errors from building up over many updates.
        if (sum > 0) {
            for (auto& [b, w] : weights_) w /= sum;
        }
    }
    currentBucket_ = to;
}

AppActivitySmoother::Snapshot AppActivitySmoother::snapshot(Clock::time_point now) {
    advance(frontmostBucket(), now);
    Bucket dominant = AppBuckets::allBuckets.front();
    for (Bucket b : AppBuckets::allBuckets) {
        // The strict comparison settles a tie in favour of the bucket that comes first in
        // `allBuckets`.
        if (weights_[b] > weights_[dominant]) dominant = b;
    }
    return {dominant, weights_};
}

AppActivitySmoother::Bucket AppActivitySmoother::frontmostBucket() {
    return buckets_.bucket(identifierOf(source_.frontmostApplication()));
}

}  // namespace orvane
