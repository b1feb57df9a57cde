#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "Signals/SystemPresenceMonitor.h"
#include "Signals/X11DisplayPowerSource.h"

namespace orvane {
namespace {

// Forwards whatever the test says, as a platform source would.
class ScriptedSource : public PresenceEventSource {
public:
    Handler handler;
    int starts = 0;
    void start(Handler h) override {
        handler = std::move(h);
        ++starts;
    }
    // Dropping the handler makes a later send() do nothing.
    void stop() override { handler = nullptr; }
    void send(const std::string& reason, bool away) {
        if (handler) handler(reason, away);
    }
};

class SystemPresenceMonitorTest : public ::testing::Test {
protected:
    // Borrowed: the monitor owns the source, so this is valid only while the monitor lives.
    ScriptedSource* source = nullptr;
    std::unique_ptr<SystemPresenceMonitor> monitor;
    std::vector<bool> reports;

    void SetUp() override {
        auto s = std::make_unique<ScriptedSource>();
        // Taken before the source is moved into the list, after which s is null.
        source = s.get();
        std::vector<std::unique_ptr<PresenceEventSource>> sources;
        sources.push_back(std::move(s));
        monitor = std::make_unique<SystemPresenceMonitor>(std::move(sources));
        monitor->start([this](bool away) { reports.push_back(away); });
    }
};

TEST_F(SystemPresenceMonitorTest, ReportsEachChangeOfTheAwayStateOnce) {
    struct Step {
        const char* reason;
        bool away;
        std::vector<bool> reportsSoFar;
    };
    const std::vector<Step> steps = {
        {"lock", false, {}},                   // unlock without a lock: nothing
        {"display", true, {true}},             // displays sleep
        {"lock", true, {true}},                // locked while they sleep
        {"display", false, {true}},            // displays wake: still locked, still away
        {"lock", false, {true, false}},        // unlocked: back, once
        {"sleep", true, {true, false, true}},
        {"sleep", true, {true, false, true}},  // a second sleep changes nothing
        {"sleep", false, {true, false, true, false}},
    };
    // The steps build on each other, since one monitor runs through them all. Each row lists every
    // report up to that point, so an extra report fails at the step that made it.
    for (const auto& step : steps) {
        source->send(step.reason, step.away);
        EXPECT_EQ(reports, step.reportsSoFar) << step.reason << " " << step.away;
    }
    EXPECT_FALSE(monitor->isAway());
}

TEST_F(SystemPresenceMonitorTest, StopAndRestartForgetTheReasonsWithoutReporting) {
    source->send("lock", true);
    ASSERT_EQ(reports, std::vector<bool>{true});
    monitor->stop();
    EXPECT_FALSE(monitor->isAway());
    source->send("sleep", true);  // a stopped source would not even send this
    EXPECT_EQ(reports, std::vector<bool>{true});

    std::vector<bool> second;
    monitor->start([&](bool away) { second.push_back(away); });
    monitor->start([&](bool away) { second.push_back(away); });  // restart drops the old callback silently
    // One start from SetUp and two from here. The stop in between does not lower the count.
    EXPECT_EQ(source->starts, 3);
    source->send("display", true);
    EXPECT_EQ(second, std::vector<bool>{true});
    EXPECT_EQ(reports, std::vector<bool>{true});
    EXPECT_EQ(monitor->awayReasons(), std::set<std::string>{"display"});
}

TEST_F(SystemPresenceMonitorTest, HandlerMayStopTheMonitor) {
    // Calls back into the monitor while it is delivering a report. Stopping forgets the very
    // reason that caused the report, hence not away afterwards.
    monitor->start([this](bool) { monitor->stop(); });
    source->send("lock", true);
    EXPECT_FALSE(monitor->isAway());
}

// A source that asks the platform at start and answers later (as the D-Bus one does).
class AskingSource : public ScriptedSource {
public:
    std::vector<std::function<void()>> waiting;
    void whenStartStateKnown(std::function<void()> ready) override { waiting.push_back(std::move(ready)); }
    void answer(const std::string& reason, bool away) {
        if (away) send(reason, away);
        for (auto& ready : std::exchange(waiting, {})) ready();
    }
};

// A one-shot reading waits for every source's state at start: a source that knows it at once
// (display power, read now) and one whose answer comes later; ready is told once, after both.
TEST(SystemPresenceMonitorStart, StateAtStartIsKnownOnceEverySourceHasAnswered) {
    auto asking = std::make_unique<AskingSource>();
    AskingSource* lock = asking.get();
    std::vector<std::unique_ptr<PresenceEventSource>> sources;
    sources.push_back(std::move(asking));
    sources.push_back(std::make_unique<X11DisplayPowerSource>([] { return std::optional<bool>(true); }));
    SystemPresenceMonitor monitor(std::move(sources));
    std::vector<bool> reports;
    monitor.start([&](bool away) { reports.push_back(away); });

    int ready = 0;
    monitor.whenStartStateKnown([&] { ++ready; });
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(monitor.awayReasons(), std::set<std::string>{"display"});
    lock->answer("lock", true);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(monitor.awayReasons(), (std::set<std::string>{"display", "lock"}));
    EXPECT_EQ(reports, std::vector<bool>{true});

    // Not listening, there is nothing to wait for.
    monitor.stop();
    monitor.whenStartStateKnown([&] { ++ready; });
    EXPECT_EQ(ready, 2);
}

TEST(X11DisplayPowerSource, ReportsOnlyChangesOfTheDisplayState) {
    std::optional<bool> asleep;
    // The function reads the local variable, so assigning to it sets what the next poll finds.
    X11DisplayPowerSource source([&] { return asleep; });
    std::vector<std::pair<std::string, bool>> events;
    source.start([&](const std::string& reason, bool away) { events.emplace_back(reason, away); });
    // An unknown state and a first "awake" report nothing. The first true reports sleep and its
    // repeat is silent; the unknown after it keeps the last known state, so the next false reports
    // waking, once.
    const std::vector<std::optional<bool>> states = {std::nullopt, false, true, true, std::nullopt, false, false};
    for (auto s : states) {
        asleep = s;
        source.poll();
    }
    const std::vector<std::pair<std::string, bool>> expected = {{"display", true}, {"display", false}};
    EXPECT_EQ(events, expected);

    source.stop();
    // A change that would have been reported before stop().
    asleep = true;
    source.poll();
    EXPECT_EQ(events, expected);
}

TEST(X11DisplayPowerSource, WithoutDisplayNeverReports) {
    // The explicit optional selects the constructor that takes a display name instead of a query
    // function.
    X11DisplayPowerSource source(std::optional<std::string>(":nowhere"));
    bool called = false;
    source.start([&](const std::string&, bool) { called = true; });
    source.poll();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace orvane
