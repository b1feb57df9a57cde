/*
 * Pins the time-of-day curves and the mixer to worked numbers. The clock gives an energy and a
 * warmth, which the mixer combines with bucket weights and calendar density into the four
 * components of a mood vector. Several mixer tests take energy or warmth from the time-of-day code
 * itself, so they check only the mixing and leave the curves to the tests before them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Signals/SignalMixer.h"
#include "Signals/TimeOfDaySignal.h"

namespace orvane {
namespace {

using Bucket = AppBuckets::Bucket;
using Clock = TimeOfDaySignal::Clock;

TEST(TimeOfDaySignal, EnergyCurveWorkedValues) {
    struct Case {
        int hour, minute;
        double energy;
        double tolerance;
    };
    // The values fit a floor of 0.15 plus two cosine bumps that add up: 0.55 high at 10:30,
    // reaching 4 hours each way, and 0.45 high at 16:00, reaching 3.5. At 13:00 the first adds
    // 0.170 and the second 0.022, which makes 0.342.
    const std::vector<Case> cases = {
        {3, 0, 0.15, 1e-12},  {8, 0, 0.320, 1e-3},  {10, 30, 0.70, 1e-12}, {13, 0, 0.342, 1e-3},
        {16, 0, 0.60, 1e-12}, {18, 0, 0.325, 1e-3}, {20, 0, 0.15, 1e-12},  {6, 30, 0.15, 1e-12},
        // At 14:30 the morning bump sits at its floor (d = 4 counts as outside).
        {14, 30, 0.15 + 0.45 * (1 + std::cos(1.5 * M_PI / 3.5)) / 2, 1e-12},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(TimeOfDaySignal::contribution(Clock{c.hour, c.minute, 172}).energy, c.energy, c.tolerance)
            << c.hour << ":" << c.minute;
    }
    // The 14:30 row again as a plain number, 0.15 + 0.275, so that a slip in the formula above
    // would show.
    EXPECT_NEAR(TimeOfDaySignal::contribution(Clock{14, 30, 172}).energy, 0.425, 1e-3);
}

TEST(TimeOfDaySignal, WarmthFollowsTheSeasonalMidpoint) {
    EXPECT_NEAR(TimeOfDaySignal::contribution(Clock{12, 0, 172}).warmth, 0.235, 1e-3);
    // 18:48 is the midpoint itself, 18.8 hours. The values fit an S-curve from 0.22 to 0.87, and
    // halfway between these is 0.545.
    EXPECT_NEAR(TimeOfDaySignal::contribution(Clock{18, 48, 172}).warmth, 0.545, 1e-3);
    EXPECT_NEAR(TimeOfDaySignal::contribution(Clock{21, 0, 172}).warmth, 0.722, 1e-3);
    EXPECT_NEAR(TimeOfDaySignal::warmthMidpointHour(172), 18.8, 1e-12);
    EXPECT_NEAR(TimeOfDaySignal::warmthMidpointHour(355), 15.3, 0.05);
    // Unknown day: the day-180 midpoint.
    EXPECT_DOUBLE_EQ(TimeOfDaySignal::warmthMidpointHour(std::nullopt), TimeOfDaySignal::warmthMidpointHour(180));
    EXPECT_NEAR(TimeOfDaySignal::contribution(Clock{0, 0, 172}).warmth, 0.22, 0.01);   // no wrap at midnight
    EXPECT_GT(TimeOfDaySignal::contribution(Clock{23, 59, 172}).warmth, 0.8);
}

TEST(TimeOfDaySignal, LocalClockReadsTheProcessTimeZone) {
    // 2024-12-31 23:30 UTC is 2025-01-01 00:30 in Berlin: day 1, not 366.
    const auto at = std::chrono::system_clock::from_time_t(1735687800);
    const char* saved = std::getenv("TZ");
    // Copied at once, since the setenv below may invalidate the pointer from getenv.
    const std::string previous = saved ? saved : "";
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library read the changed variable; the second call below does the same once the
    // old value is back.
    tzset();
    const Clock clock = Clock::local(at);
    // A variable that was not set is removed again, as an empty TZ is not the same as none.
    if (saved) setenv("TZ", previous.c_str(), 1); else unsetenv("TZ");
    tzset();
    EXPECT_EQ(clock.hour, 0);
    EXPECT_EQ(clock.minute, 30);
    EXPECT_EQ(clock.dayOfYear, 1);
}

TEST(SignalMixer, WorkedExample) {
    const Clock at1030{10, 30, 172};
    const double w = TimeOfDaySignal::contribution(at1030).warmth;
    const MoodVector v = SignalMixer::vector({{Bucket::focus, 0.75}, {Bucket::comms, 0.25}}, 1.0 / 3, at1030);
    // The 0.05 is 0.15 times the density of one third: a full calendar costs focus.
    EXPECT_NEAR(v.focus, 0.75 * 0.85 + 0.25 * 0.20 - 0.05, 1e-12);
    EXPECT_NEAR(v.focus, 0.638, 1e-3);
    // Energy at 10:30 is 0.70. Focus scales it to 0.6 * 0.70 = 0.42, comms to 1.1 * 0.70 + 0.1 =
    // 0.87, and density adds up to 0.2.
    EXPECT_NEAR(v.energy, 0.75 * 0.42 + 0.25 * 0.87 + 0.2 / 3, 1e-12);
    EXPECT_NEAR(v.energy, 0.599, 1e-3);
    EXPECT_NEAR(v.warmth, w, 1e-12);
    EXPECT_NEAR(v.density, 1.0 / 3, 1e-12);
}

TEST(SignalMixer, DefaultsAndEdgeCases) {
    const Clock evening{21, 0, 172};
    const auto t = TimeOfDaySignal::contribution(evening);
    struct Case {
        const char* name;
        SignalMixer::BucketWeights weights;
        std::optional<double> density;
        MoodVector expected;
    };
    // No usable weights act like neutral alone, with focus 0.45. A missing density counts as 0.35,
    // which takes 0.15 * 0.35 off focus and adds 0.2 * 0.35 = 0.07 to energy. In the last row the
    // weight 2 is divided by the positive sum 2, so focus is 0.85 and not 1.7.
    const std::vector<Case> cases = {
        {"no weights, no calendar", {}, std::nullopt,
         {0.45 - 0.15 * 0.35, std::clamp(t.energy + 0.07, 0.0, 1.0), t.warmth, 0.35}},
        {"zero and negative weights are ignored",
         {{Bucket::focus, 0}, {Bucket::comms, -2}}, std::nullopt,
         {0.45 - 0.15 * 0.35, std::clamp(t.energy + 0.07, 0.0, 1.0), t.warmth, 0.35}},
        {"an empty calendar counts as 0", {{Bucket::neutral, 1}}, 0.0, {0.45, t.energy, t.warmth, 0.0}},
        {"leisure is warmer", {{Bucket::leisure, 1}}, 0.0,
         {0.15, 0.8 * t.energy, std::clamp(t.warmth + 0.15, 0.0, 1.0), 0.0}},
        {"means over positive weights only", {{Bucket::focus, 2}, {Bucket::leisure, -1}}, 0.0,
         {0.85, 0.6 * t.energy, t.warmth, 0.0}},
    };
    for (const auto& c : cases) {
        const MoodVector v = SignalMixer::vector(c.weights, c.density, evening);
        EXPECT_NEAR(v.focus, c.expected.focus, 1e-12) << c.name;
        EXPECT_NEAR(v.energy, c.expected.energy, 1e-12) << c.name;
        EXPECT_NEAR(v.warmth, c.expected.warmth, 1e-12) << c.name;
        EXPECT_NEAR(v.density, c.expected.density, 1e-12) << c.name;
    }
}

TEST(SignalMixer, ComponentsStayInRange) {
    // Comms at peak energy with a full calendar: 1.1 + 0.1 + 0.2 is clamped to 1.
    const Clock peak{10, 30, 172};
    const MoodVector busy = SignalMixer::vector({{Bucket::comms, 1}}, 1.0, peak);
    EXPECT_DOUBLE_EQ(busy.energy, 1.0);
    // The focus of comms, 0.20, less 0.15 for the full calendar.
    EXPECT_NEAR(busy.focus, 0.05, 1e-12);
    // Evening leisure with warmth 0.8 gives 0.95, focus 0.8.
    Clock evening{20, 30, 172};
    const double w = TimeOfDaySignal::contribution(evening).warmth;
    // Leisure adds 0.15 to the warmth, while focus in the next line leaves it unchanged. The cap
    // matters only for a w above 0.85.
    EXPECT_NEAR(SignalMixer::vector({{Bucket::leisure, 1}}, 0.0, evening).warmth, std::min(1.0, w + 0.15), 1e-12);
    EXPECT_NEAR(SignalMixer::vector({{Bucket::focus, 1}}, 0.0, evening).warmth, w, 1e-12);
}

TEST(MoodVector, MapAndEquality) {
    const MoodVector v{0.1, 0.2, 0.3, 0.4};
    const std::map<std::string, double> expected{{"focus", 0.1}, {"energy", 0.2}, {"warmth", 0.3}, {"density", 0.4}};
    EXPECT_EQ(v.asMap(), expected);
    EXPECT_EQ(v, (MoodVector{0.1, 0.2, 0.3, 0.4}));
    // Differs in the last component only, so a comparison that left out density would fail here.
    EXPECT_FALSE(v == (MoodVector{0.1, 0.2, 0.3, 0.5}));
}

}  // namespace
}  // namespace orvane
