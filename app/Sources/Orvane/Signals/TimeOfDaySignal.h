#pragma once

#include <chrono>
#include <optional>

namespace orvane {

// Two curves over the local clock: energy peaks late in the morning and late in the
// afternoon; warmth rises toward an evening midpoint that moves with the season.
class TimeOfDaySignal {
public:
    // The wall clock as a calendar reads it; seconds do not matter here.
    struct Clock {
        int hour = 0;                   // 0…23
        int minute = 0;                 // 0…59
        std::optional<int> dayOfYear;   // 1 on 1 January; absent when unknown

        // The clock in the process's local time zone.
        static Clock local(std::chrono::system_clock::time_point at);
    };

    struct Contribution {
        double energy;
        double warmth;
    };

    static Contribution contribution(const Clock& clock);
    static Contribution contribution(std::chrono::system_clock::time_point at) {
        return contribution(Clock::local(at));
    }

    // The hour at which warmth is half way, for a day of the year.
    static double warmthMidpointHour(std::optional<int> dayOfYear);
};

}  // namespace orvane
