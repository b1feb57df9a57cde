/*
 * Computes energy and warmth from the local hour: energy is the sum of two cosine bumps, warmth a
 * logistic curve whose midpoint shifts with the day of the year.
 */
#include "Signals/TimeOfDaySignal.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numbers>

namespace orvane {
namespace {

// A raised-cosine bump of `height` over `floor`, `halfWidth` hours either side of `peak`.
double bump(double hour, double peak, double halfWidth, double floor, double height) {
    const double d = std::fabs(hour - peak);
    if (d >= halfWidth) return floor;
    return floor + height * (1 + std::cos(d * std::numbers::pi / halfWidth)) / 2;
}

// Midpoint for day 180, used when the calendar cannot say which day it is.
constexpr double fallbackMidpointHour = 18.783454428316073;

}  // namespace

TimeOfDaySignal::Clock TimeOfDaySignal::Clock::local(std::chrono::system_clock::time_point at) {
    std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return {};
    return {tm.tm_hour, tm.tm_min, tm.tm_yday + 1};
}

double TimeOfDaySignal::warmthMidpointHour(std::optional<int> dayOfYear) {
    if (!dayOfYear) return fallbackMidpointHour;
    // Day 172 gives the latest midpoint, 18.55 + 1.75 - 1.5 = 18.8; half a year away it falls to
    // about 15.3.
    return 18.55 + 1.75 * std::cos(2 * std::numbers::pi * (*dayOfYear - 172) / 365.25) - 1.5;
}

TimeOfDaySignal::Contribution TimeOfDaySignal::contribution(const Clock& clock) {
    const double g = clock.hour + clock.minute / 60.0;
    // Only this bump has a floor, so energy rests at 0.15 overnight. It reaches 0.70 at 10:30 and
    // 0.15 + 0.45 = 0.60 at 16:00.
    const double morning = bump(g, 10.5, 4.0, 0.15, 0.55);
    const double afternoon = bump(g, 16.0, 3.5, 0.0, 0.45);
    const double energy = std::clamp(morning + afternoon, 0.0, 1.0);
    const double m = warmthMidpointHour(clock.dayOfYear);
    // Warmth runs between 0.22 and 0.87 and is 0.545 at the midpoint.
    const double warmth = std::clamp(0.22 + 0.65 / (1 + std::exp(-(g - m) / 1.8)), 0.0, 1.0);
    return {energy, warmth};
}

}  // namespace orvane
