// The sleep timer and the focus session as plain units on an injected clock.
#include <gtest/gtest.h>

#include "Controller/FocusSession.h"
#include "Controller/SleepTimer.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

using test::localTime;

// Moves SleepTimer and FocusSession through time by handing them explicit time points, so no case
// waits or reads the real clock. Advancing a unit to a moment changes its state and returns what
// that moment brought; text, remaining time, steering and counts are then read for the same or a
// nearby moment. Because the state carries over, the order of the calls is part of what a case
// checks.
const Clock::time_point t0 = localTime(10, 14, 0);

// One timer goes through all the rows, so each row starts from the state the row before it left
// behind.
TEST(SleepTimer, FadesOverTheLastMinuteAndStopsAtTheDeadline) {
    SleepTimer timer;
    EXPECT_EQ(timer.text(t0), "");
    EXPECT_FALSE(timer.remainingSeconds(t0));
    timer.start(30min, t0);

    struct Step {
        std::chrono::seconds at;
        SleepTimer::Action action;
        const char* text;
        long long remaining;
    };
    // Minutes are rounded up, so 61 s left still reads 2 min. At 60 s left the fade is announced
    // once; half a minute later the action is none again although the text stays.
    const Step steps[] = {
        {0s, SleepTimer::Action::none, "Stops in 30 min", 1800},
        {61s, SleepTimer::Action::none, "Stops in 29 min", 1739},   // 28:59 left: 29 min
        {18min, SleepTimer::Action::none, "Stops in 12 min", 720},
        {18min + 1s, SleepTimer::Action::none, "Stops in 12 min", 719},
        {29min - 1s, SleepTimer::Action::none, "Stops in 2 min", 61},
        {29min, SleepTimer::Action::beginFade, "Fading out", 60},
        {29min + 30s, SleepTimer::Action::none, "Fading out", 30},
        {30min, SleepTimer::Action::stop, "", -1},
        {31min, SleepTimer::Action::none, "", -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        EXPECT_EQ(timer.advance(t0 + step.at), step.action);
        EXPECT_EQ(timer.text(t0 + step.at), step.text);
        // The -1 in the table stands for an empty optional: after the stop there is no remaining
        // time, not zero seconds.
        EXPECT_EQ(timer.remainingSeconds(t0 + step.at).value_or(-1), step.remaining);
    }
}

TEST(SleepTimer, ASuspendPastTheDeadlineStopsAtOnceAndAShortTimerFadesAtOnce) {
    SleepTimer timer;
    timer.start(15min, t0);
    EXPECT_EQ(timer.advance(t0 + 2h), SleepTimer::Action::stop);  // woke long after: no fade
    EXPECT_FALSE(timer.isActive());

    timer.start(20s, t0);
    // The fade start is held at the timer's own start. A full minute before this deadline would be
    // 40 s before t0.
    EXPECT_EQ(timer.fadeStart(), t0);
    EXPECT_EQ(timer.advance(t0), SleepTimer::Action::beginFade);
    EXPECT_EQ(timer.advance(t0 + 20s), SleepTimer::Action::stop);

    timer.start(30min, t0);
    timer.start(60min, t0 + 10min);  // a new time replaces the old one
    // The full hour counts from the second start. The first deadline, t0 + 30 min, would have left
    // 1200 s.
    EXPECT_EQ(timer.remainingSeconds(t0 + 10min), 3600);
    timer.cancel();
    // Three hours is far past the replaced deadline at t0 + 70 min, so none shows that the cancel
    // took it away.
    EXPECT_EQ(timer.advance(t0 + 3h), SleepTimer::Action::none);
}

TEST(FocusSession, LeansTowardFocusThenCalmThenLetsTheContextSteer) {
    const MoodVector context{0.45, 0.8, 0.4, 0.5};
    FocusSession session;
    // With no session running the context passes through exactly, hence equality and not a
    // tolerance.
    EXPECT_EQ(session.steer(context), context);

    session.start(25min, t0);
    const MoodVector focused = session.steer(context);
    // The lean goes 70 % of the way to a target: focus from 0.45 to 0.80 and energy from 0.8 down
    // to 0.45. Warmth and density stay as the context has them.
    EXPECT_NEAR(focused.focus, 0.45 + 0.7 * (0.95 - 0.45), 1e-12);
    EXPECT_NEAR(focused.energy, 0.8 + 0.7 * (0.3 - 0.8), 1e-12);
    EXPECT_EQ(focused.warmth, context.warmth);
    EXPECT_EQ(focused.density, context.density);
    // Still a blend: a different context gives a different vector.
    EXPECT_NE(session.steer({0.9, 0.1, 0.4, 0.5}).focus, focused.focus);
    EXPECT_EQ(session.text(t0 + 25min - 1s), "Focus \u00b7 1 min left");
    EXPECT_EQ(session.text(t0 + 6min), "Focus \u00b7 19 min left");

    // The end of the session starts a five-minute break in the same call, so one minute later 4
    // min are left and the break is over at t0 + 30 min.
    EXPECT_EQ(session.advance(t0 + 25min), FocusSession::Event::completed);
    EXPECT_EQ(session.phase(), FocusSession::Phase::rest);
    const MoodVector calm = session.steer(context);
    EXPECT_LT(calm.focus, context.focus);
    EXPECT_LT(calm.energy, context.energy);
    EXPECT_GT(calm.warmth, context.warmth);
    EXPECT_EQ(session.text(t0 + 26min), "Break \u00b7 4 min left");

    EXPECT_EQ(session.advance(t0 + 30min), FocusSession::Event::breakEnded);
    EXPECT_EQ(session.steer(context), context);
}

TEST(FocusSession, EveryFourthBreakIsTenMinutesAndTheCountStartsOverAtLocalMidnight) {
    FocusSession session;
    Clock::time_point at = localTime(10, 9, 0);
    std::vector<std::chrono::minutes> breaks;
    for (int i = 0; i < 5; ++i) {
        session.start(25min, at);
        ASSERT_EQ(session.advance(at + 25min), FocusSession::Event::completed);
        // The length must be read here, while the break is the current phase; the next advance
        // ends it.
        breaks.push_back(std::chrono::duration_cast<std::chrono::minutes>(session.deadline() - session.phaseStart()));
        // Sessions follow one another without a gap. Five rounds take 155 minutes, from 9:00 to
        // 11:35, so midnight cannot disturb the count.
        at = session.deadline();
        ASSERT_EQ(session.advance(at), FocusSession::Event::breakEnded);
    }
    EXPECT_EQ(breaks, (std::vector<std::chrono::minutes>{5min, 5min, 5min, 10min, 5min}));
    EXPECT_EQ(session.completedToday(at), 5);

    // A session that ends after midnight counts for the new day; the old count is gone.
    session.restoreCount(3, FocusSession::localDay(localTime(10, 23, 0)));
    EXPECT_EQ(session.completedToday(localTime(10, 23, 59, 59)), 3);
    // Asking with a moment of the next day is enough to get 0; no advance is needed in between.
    EXPECT_EQ(session.completedToday(localTime(11, 0, 0)), 0);
    // Starts at 23:50 on the 10th and is due at 0:15 on the 11th.
    session.start(25min, localTime(10, 23, 50));
    EXPECT_EQ(session.advance(localTime(11, 0, 15)), FocusSession::Event::completed);
    EXPECT_EQ(session.completedToday(localTime(11, 0, 16)), 1);
    EXPECT_EQ(session.storedCountDay(), FocusSession::localDay(localTime(11, 12, 0)));
    // Day numbers of neighbouring days differ by one, even for two moments a minute apart.
    EXPECT_EQ(session.localDay(localTime(11, 0, 0)) - session.localDay(localTime(10, 23, 59)), 1);
}

TEST(FocusSession, AMeetingDuringTheSessionEndsItAtTheMeetingsStart) {
    struct Case {
        const char* name;
        std::optional<std::chrono::minutes> meeting;  // from the session's start
        std::chrono::minutes checkedAt;
        FocusSession::Event event;
    };
    const Case cases[] = {
        {"before the meeting", 10min, 9min, FocusSession::Event::none},
        {"at the meeting", 10min, 10min, FocusSession::Event::interrupted},
        {"a meeting after the session", 60min, 50min, FocusSession::Event::completed},
        {"no meeting", std::nullopt, 50min, FocusSession::Event::completed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FocusSession session;
        session.start(50min, t0);
        std::optional<Clock::time_point> meeting;
        // The table holds offsets from the start; without one the optional stays empty and the
        // session runs its full 50 minutes.
        if (c.meeting) meeting = t0 + *c.meeting;
        EXPECT_EQ(session.advance(t0 + c.checkedAt, meeting), c.event);
        // An interrupted session goes straight to inactive and is not counted, unlike a completed
        // one.
        if (c.event == FocusSession::Event::interrupted) {
            EXPECT_FALSE(session.isActive());  // no break
            EXPECT_EQ(session.completedToday(t0 + c.checkedAt), 0);
        }
    }
}

}  // namespace
}  // namespace orvane
