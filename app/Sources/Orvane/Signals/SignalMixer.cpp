/*
 * Turns weighted activity buckets into one set of music targets. Each bucket with a positive
 * weight asks for its own focus, energy and warmth, their weighted mean is taken, and calendar
 * density then lowers focus and raises energy. The time of day scales the bucket targets and also
 * stands in for them when no bucket has weight. Nothing is kept between calls.
 */
#include "Signals/SignalMixer.h"

#include <algorithm>

namespace orvane {
namespace {

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

struct Targets {
    double focus, energy, warmth;
};

// What each kind of activity asks of the music, given the time-of-day energy and warmth.
Targets targetsFor(AppBuckets::Bucket bucket, TimeOfDaySignal::Contribution t) {
    using Bucket = AppBuckets::Bucket;
    switch (bucket) {
        case Bucket::focus: return {0.85, clamp01(0.6 * t.energy), t.warmth};
        case Bucket::comms: return {0.20, clamp01(1.1 * t.energy + 0.1), t.warmth};
        case Bucket::leisure: return {0.15, clamp01(0.8 * t.energy), clamp01(t.warmth + 0.15)};
        case Bucket::neutral: break;
    }
    return {0.45, t.energy, t.warmth};
}

}  // namespace

MoodVector SignalMixer::vector(const BucketWeights& bucketWeights, std::optional<double> calendarDensity,
                               std::chrono::system_clock::time_point date) {
    return vector(bucketWeights, calendarDensity, TimeOfDaySignal::Clock::local(date));
}

MoodVector SignalMixer::vector(const BucketWeights& bucketWeights, std::optional<double> calendarDensity,
                               const TimeOfDaySignal::Clock& clock) {
    const TimeOfDaySignal::Contribution timeOfDay = TimeOfDaySignal::contribution(clock);
    double focus = 0, energy = 0, warmth = 0, total = 0;
    for (const auto& [bucket, weight] : bucketWeights) {
        // The negated test skips a NaN weight along with zero and negative ones, so it cannot
        // spoil the sums.
        if (!(weight > 0)) continue;
        const Targets t = targetsFor(bucket, timeOfDay);
        focus += weight * t.focus;
        energy += weight * t.energy;
        warmth += weight * t.warmth;
        total += weight;
    }
    if (total > 0) {
        focus /= total;
        energy /= total;
        warmth /= total;
    } else {
        focus = 0.45;
        energy = timeOfDay.energy;
        warmth = timeOfDay.warmth;
    }
    // With the default 0.35, a neutral focus of 0.45 becomes 0.45 - 0.0525 = 0.3975. The density
    // is returned as given, without clamping.
    const double d = calendarDensity.value_or(defaultDensity);
    return {clamp01(focus - 0.15 * d), clamp01(energy + 0.2 * d), warmth, d};
}

}  // namespace orvane
