#pragma once

#include <chrono>
#include <map>
#include <optional>

#include "Signals/AppBuckets.h"
#include "Signals/MoodVector.h"
#include "Signals/TimeOfDaySignal.h"

namespace orvane {

// Combines the smoothed bucket weights, the calendar density and the time of day into
// one mood vector. Stateless.
class SignalMixer {
public:
    using BucketWeights = std::map<AppBuckets::Bucket, double>;

    // Without a calendar value the schedule counts as moderately busy.
    static constexpr double defaultDensity = 0.35;

    static MoodVector vector(const BucketWeights& bucketWeights, std::optional<double> calendarDensity,
                             std::chrono::system_clock::time_point date);
    static MoodVector vector(const BucketWeights& bucketWeights, std::optional<double> calendarDensity,
                             const TimeOfDaySignal::Clock& clock);
};

}  // namespace orvane
