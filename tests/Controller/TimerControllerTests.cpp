// The sleep timer and focus sessions through the controller, on an injected wall clock: the
// clock only moves when the test moves it, and advanceTimers is the status tick's call.
#include "ControllerFixture.h"
#include "Engine/NativeAudioEngine.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

struct Notice {
    QString summary;
    QString body;
};

class TimerControllerTest : public ControllerTest {
protected:
    TimerControllerTest() { useTestClock(); }
    void useTestClock() {
        options.now = [this] { return clock; };
        options.notify = [this](const QString& summary, const QString& body) { notices.push_back({summary, body}); };
    }
    // The fixture's options again, for the next controller of one test.
    void freshOptions() {
        options = plainOptions();
        auto monitor = std::make_unique<SystemPresenceMonitor>();
        presence = monitor.get();
        options.presence = std::move(monitor);
        options.calendarStore = std::make_unique<ListedCalendarStore>(false);
        useTestClock();
    }
    MoodController& makeStarted() {
        MoodController& c = make();
        c.start();
        return c;
    }
    // Moves the clock and runs the status tick's step.
    void at(Clock::time_point when) {
        clock = when;
        controller->advanceTimers();
    }
    // Renders `seconds` of a constant 0.5 through the output as its sink would; returns the
    // left channel. The engine's worker is not running (no model), so the test feeds the ring.
    std::vector<float> render(double seconds) {
        AudioOutputEngine& output = controller->engine()->output();
        std::vector<float> played;
        std::vector<float> left(4'800), right(4'800);
        for (int block = 0; block < static_cast<int>(seconds * 10); ++block) {
            output.ring().write(std::vector<float>(2 * 4'800, 0.5f));
            float* buffers[2] = {left.data(), right.data()};
            output.render(buffers, 2, 4'800);
            played.insert(played.end(), left.begin(), left.end());
        }
        return played;
    }

    Clock::time_point clock = localTime(10, 14, 0);
    const Clock::time_point t0 = clock;
    std::vector<Notice> notices;
};

TEST_F(TimerControllerTest, SleepTimerFadesOverTheLastMinuteThenPausesAndAPlayStartsNormally) {
    MoodController& c = makeStarted();
    EmissionCounter timers(c, &MoodController::timersChanged);
    c.startSleepTimer(30 * 60);
    EXPECT_EQ(c.sleepText(), "Stops in 30 min");
    EXPECT_EQ(c.sleepRemaining(), 1800);
    const int afterStart = timers.count();
    for (int s = 1; s <= 59; ++s) at(t0 + std::chrono::seconds(s));
    EXPECT_EQ(timers.count(), afterStart);  // the shown minute has not changed
    at(t0 + 60s);
    EXPECT_EQ(timers.count(), afterStart + 1);
    EXPECT_EQ(c.sleepText(), "Stops in 29 min");

    at(t0 + 29min);
    EXPECT_EQ(c.sleepText(), "Fading out");
    EXPECT_FALSE(c.userPaused());
    // The fade asked of the output lasts the minute: a quarter of the level half-way.
    const std::vector<float> firstHalf = render(30.0);
    EXPECT_NEAR(firstHalf.front(), 0.5f, 0.01f);
    EXPECT_NEAR(firstHalf.back(), 0.125f, 0.01f);
    render(30.0);
    EXPECT_TRUE(c.engine()->output().isSleepFadedOut());

    at(t0 + 30min);
    EXPECT_TRUE(c.userPaused());
    EXPECT_TRUE(c.engine()->snapshot().paused);  // the engine stops generating
    EXPECT_EQ(c.sleepRemaining(), -1);
    EXPECT_EQ(c.sleepText(), "");
    const std::vector<float> afterTheEnd = render(0.5);
    EXPECT_TRUE(std::all_of(afterTheEnd.begin(), afterTheEnd.end(), [](float v) { return v == 0.0f; }));

    c.setPaused(false);
    const std::vector<float> resumed = render(1.0);
    EXPECT_NEAR(resumed.back(), 0.5f, 1e-3f);
    EXPECT_FALSE(c.engine()->output().isSleepFadedOut());
    at(t0 + 3h);
    EXPECT_FALSE(c.userPaused());
}

TEST_F(TimerControllerTest, ALockASleepOrAUserPauseDuringTheTimerLeaveItRunning) {
    struct Case {
        const char* name;
        std::function<void()> during;
        Clock::duration endCheckedAt;
        bool pausedAfterUnlock;
    };
    const Case cases[] = {
        {"a screen lock", [this] { presence->setAway("lock", true); }, 30min, true},
        {"a user's pause and play",
         [this] {
             controller->setPaused(true);
             at(t0 + 12min);
             controller->setPaused(false);
         },
         30min, true},
        {"a suspend past the end", [this] { presence->setAway("sleep", true); }, 3h, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        freshOptions();
        clock = t0;
        MoodController& controller = makeStarted();
        controller.startSleepTimer(30 * 60);
        at(t0 + 10min);
        c.during();
        at(t0 + 20min);
        EXPECT_EQ(controller.sleepRemaining(), 600);
        at(t0 + c.endCheckedAt);
        EXPECT_EQ(controller.sleepRemaining(), -1);
        presence->setAway("lock", false);
        presence->setAway("sleep", false);
        EXPECT_EQ(controller.userPaused(), c.pausedAfterUnlock);
        EXPECT_EQ(controller.status().paused, c.pausedAfterUnlock);
    }
}

// A pause rests the status tick, but not while a focus session runs: its end and its break
// come on the tick while the music is paused.
TEST_F(TimerControllerTest, AFocusSessionGoesOnThroughAUserPause) {
    MoodController& controller = makeStarted();
    controller.startFocusSession(25 * 60);
    controller.setPaused(true);
    clock = t0 + 26min;  // past the session's end; only the tick can notice
    ASSERT_TRUE(processEventsUntil([&] { return controller.focusSession().phase() == FocusSession::Phase::rest; },
                                   std::chrono::seconds(20)))
        << "the session never ended while paused";
}

TEST_F(TimerControllerTest, AFocusSessionLeansTheVectorAndTheWeightsThenABreakLeansCalm) {
    storePreference(MoodController::selectedStationKey, QStringLiteral("alpha"));  // a reads focus
    MoodController& c = makeStarted();
    c.tickSignals();
    const MoodVector context = c.contextVector();
    ASSERT_EQ(c.vector(), context);
    const double ordinaryA = c.engine()->targetWeights().at("a");

    c.startFocusSession(25 * 60);
    EXPECT_EQ(c.focusPhase(), "focus");
    EXPECT_EQ(c.focusText(), "Focus \u00b7 25 min left");
    EXPECT_NEAR(c.vector().focus, context.focus + 0.7 * (0.95 - context.focus), 1e-9);
    EXPECT_GT(c.engine()->targetWeights().at("a"), ordinaryA + 0.05);  // 0.72 to 0.81 here
    c.tickSignals();  // the next signal tick keeps the lean
    EXPECT_NEAR(c.vector().focus, context.focus + 0.7 * (0.95 - context.focus), 1e-9);
    at(t0 + 24min);
    EXPECT_EQ(c.focusText(), "Focus \u00b7 1 min left");
    EXPECT_TRUE(notices.empty());

    at(t0 + 25min);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].summary, "Focus session complete");
    EXPECT_EQ(notices[0].body, "Time for a 5-minute break.");
    EXPECT_EQ(c.focusPhase(), "break");
    EXPECT_EQ(c.focusText(), "Break \u00b7 5 min left");
    EXPECT_EQ(c.focusSessionsToday(), 1);
    EXPECT_LT(c.vector().focus, context.focus);
    EXPECT_LT(c.vector().energy, context.energy);
    EXPECT_LT(c.engine()->targetWeights().at("a"), ordinaryA);
    EXPECT_EQ(preference(MoodController::focusSessionsTodayKey).toInt(), 1);

    at(t0 + 30min);
    EXPECT_EQ(c.focusPhase(), "off");
    EXPECT_EQ(c.vector(), context);
    EXPECT_NEAR(c.engine()->targetWeights().at("a"), ordinaryA, 1e-9);
    EXPECT_EQ(notices.size(), 1u);  // a break's end is quiet
}

TEST_F(TimerControllerTest, TheCountOfTodayStartsOverAtLocalMidnight) {
    storePreference(MoodController::focusSessionsTodayKey, 3);
    storePreference(MoodController::focusSessionsDayKey,
                    QVariant::fromValue(FocusSession::localDay(localTime(10, 12, 0))));
    clock = localTime(10, 23, 50);
    MoodController& c = makeStarted();
    EXPECT_EQ(c.focusSessionsToday(), 3);
    c.startFocusSession(25 * 60);
    EmissionCounter timers(c, &MoodController::timersChanged);
    at(localTime(10, 23, 59, 59));
    const int before = timers.count();
    at(localTime(11, 0, 0, 1));
    EXPECT_EQ(c.focusSessionsToday(), 0);
    EXPECT_GT(timers.count(), before);  // the details page learns of it
    at(localTime(11, 0, 15));
    EXPECT_EQ(c.focusSessionsToday(), 1);
    EXPECT_EQ(preference(MoodController::focusSessionsTodayKey).toInt(), 1);
    EXPECT_EQ(preference(MoodController::focusSessionsDayKey).toLongLong(), FocusSession::localDay(localTime(11, 9, 0)));
    // A new controller (a restart) reads the count of today, not the session.
    controller.reset();
    freshOptions();
    MoodController& again = make();
    EXPECT_EQ(again.focusSessionsToday(), 1);
    EXPECT_EQ(again.focusPhase(), "off");
    EXPECT_EQ(again.sleepRemaining(), -1);
}

TEST_F(TimerControllerTest, AMeetingStartingDuringASessionEndsItThereWithTheCue) {
    options.calendarStore = std::make_unique<ListedCalendarStore>(
        true, std::vector<CalendarStore::Event>{{t0 + 20min, t0 + 50min, false}, {t0 + 5min, t0 + 6min, true}});
    MoodController& c = makeStarted();
    EmissionCounter cues(c, &MoodController::focusCuePlayed);
    c.startFocusSession(50 * 60);
    at(t0 + 19min);
    EXPECT_EQ(c.focusPhase(), "focus");  // the all-day event does not count
    at(t0 + 20min);
    EXPECT_EQ(c.focusPhase(), "off");
    EXPECT_EQ(cues.count(), 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].summary, "Focus session ended");
    EXPECT_EQ(c.focusSessionsToday(), 0);
    EXPECT_EQ(c.vector(), c.contextVector());
}

}  // namespace
}  // namespace orvane::test
