// The sleep timer and focus sessions over the control interface: `orvane ctl sleep|focus`,
// the properties and their announcements, and the desktop notification at a session's end.
#include <gtest/gtest.h>

#include <QDBusMessage>

#include <ctime>

#include <nlohmann/json.hpp>

#include "Engine/NativeAudioEngine.h"
#include "FakeNotificationService.h"
#include "PropertiesChangedSpy.h"
#include "RunningInstance.h"
#include "Services/Control/ControlNames.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::waitFor;
using Clock = std::chrono::system_clock;

const QString path = QString::fromLatin1(control::objectPath);
const QString interface = QString::fromLatin1(control::interfaceName);

// Today at 14:00 local time: inside every station's focus hours.
Clock::time_point earlyAfternoon() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_hour = 14;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    // Lets mktime work out whether daylight saving applies at 14:00, which may differ from the
    // moment the test runs.
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm));
}

class TimerControlTest : public test::RunningInstanceTest {
protected:
    // Stops the wall clock at `t0` and gives the engine the same time of day, 14 * 60 = 840
    // minutes after midnight. The tick then evaluates the context under that clock, so the tests
    // start from a settled baseline.
    void SetUp() override {
        RunningInstanceTest::SetUp();
        if (IsSkipped()) return;
        instance_->setNow(t0);
        controller().engine()->setClockMinutes(14 * 60);
        controller().tickSignals();
    }
    // Result of one `ctl` run. `out` is a discarded JSON value when the program printed no valid
    // JSON, so tests of refused commands can still read `status` and `err`.
    struct Ctl {
        int status = -1;
        json out;
        std::string err;
    };
    // Runs the real executable as a separate process; the bus's environment entry directs it to
    // this test's private bus instead of the desktop's.
    Ctl ctl(const QStringList& words) {
        const test::ProgramResult result =
            test::runProgram(QStringLiteral(ORVANE_EXECUTABLE), QStringList{QStringLiteral("ctl")} + words,
                             {bus_->environmentEntry()});
        return {result.exitCode, json::parse(result.out.toStdString(), nullptr, false), result.err.toStdString()};
    }
    // Moves the clock before advancing the timers, because they read it. A jump of any length is
    // handled in one call, without real waiting.
    void at(Clock::time_point when) {
        instance_->setNow(when);
        controller().advanceTimers();
    }

    // Fixed once per test, so every offset counts from the same instant.
    const Clock::time_point t0 = earlyAfternoon();
};

TEST_F(TimerControlTest, CtlSleepAndFocusSteerTheInstanceAndStatusShowsThem) {
    // Both baselines are taken before a session starts; the checks below measure its effect
    // against them.
    const MoodVector context = controller().contextVector();
    const auto ordinary = controller().engine()->targetWeights();

    EXPECT_EQ(ctl({"sleep", "30m"}).out, (json{{"ok", true}}));
    // Exact equality works because the clock is stopped: 30 * 60 stays 1800 however long the
    // command takes.
    ASSERT_TRUE(waitFor([&] { return controller().sleepRemaining() == 1800; }));
    EXPECT_EQ(ctl({"focus", "50m"}).out, (json{{"ok", true}}));
    ASSERT_TRUE(waitFor([&] { return controller().focusPhase() == "focus"; }));

    Ctl status = ctl({"status"});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out.at("sleep_text"), "Stops in 30 min");
    EXPECT_EQ(status.out.at("sleep_remaining"), 1800);
    EXPECT_EQ(status.out.at("focus_text"), "Focus \u00b7 50 min left");
    EXPECT_EQ(status.out.at("focus_phase"), "focus");
    EXPECT_EQ(status.out.at("focus_remaining"), 3000);
    EXPECT_EQ(status.out.at("focus_sessions_today"), 0);
    // The lean is in the vector the status shows and in the weights it evaluates to.
    EXPECT_NEAR(status.out.at("vector").at("focus").get<double>(), context.focus + 0.7 * (0.95 - context.focus), 1e-9);
    // Energy must fall if the context had it above 0.3; a context already at or below that only
    // has to stay within 0.3, hence the small margin.
    EXPECT_LT(status.out.at("vector").at("energy").get<double>(), std::max(context.energy, 0.3 + 1e-9));
    const auto leaning = controller().engine()->targetWeights();
    // A station missing from the earlier weights counts as zero, so any positive weight is then a
    // rise.
    EXPECT_GT(leaning.at("focus"), ordinary.count("focus") ? ordinary.at("focus") : 0.0);
    const auto strongest = std::max_element(leaning.begin(), leaning.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(strongest->first, "focus");

    struct Case {
        const char* time;
        int seconds;
    };
    // Each command replaces the timer left by the previous one. A bare number means minutes, so
    // "45" is 45 * 60 = 2700 seconds, while "1h30m" adds up to 3600 + 1800 = 5400.
    for (const Case& c : {Case{"1h30m", 5400}, Case{"45", 2700}, Case{"90s", 90}, Case{"2h", 7200}}) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(ctl({"sleep", c.time}).status, 0);
        EXPECT_TRUE(waitFor([&] { return controller().sleepRemaining() == c.seconds; }));
    }

    EXPECT_EQ(ctl({"sleep", "off"}).status, 0);
    EXPECT_EQ(ctl({"focus", "off"}).status, 0);
    status = ctl({"status"});
    EXPECT_EQ(status.out.at("sleep_text"), "");
    // -1 means no timer is running, which keeps it distinct from a timer with zero seconds left.
    EXPECT_EQ(status.out.at("sleep_remaining"), -1);
    EXPECT_EQ(status.out.at("focus_phase"), "off");
    // Ending the session restores the context's own focus value, with nothing of the lean left
    // over.
    EXPECT_NEAR(status.out.at("vector").at("focus").get<double>(), context.focus, 1e-9);
}

TEST_F(TimerControlTest, CtlRefusesTimesItCannotRead) {
    // Covers zero, too long, negative, empty and malformed times. "1h30" is refused although "45"
    // alone is accepted: after an hour part, the minutes need their unit. Each case must also
    // leave the timer off, not merely exit with 2.
    for (const char* bad : {"0", "0m", "25h", "abc", "1h30", "30x", "-5m", ""}) {
        SCOPED_TRACE(bad);
        const Ctl result = ctl({"sleep", bad});
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_EQ(controller().sleepRemaining(), -1);
    }
    EXPECT_EQ(ctl({"focus"}).status, 2);
    // The interface refuses what ctl never sends.
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(control::serviceName), path, interface,
                                                       QStringLiteral("SetSleepTimer"));
    call << -1;
    const QDBusMessage reply = test::callServing(client_, call);
    EXPECT_EQ(reply.errorName().toStdString(), control::invalidArgumentError);
}

// PropertiesChanged carries the remaining time when its minute changes, not every second.
TEST_F(TimerControlTest, TheRemainingTimeIsAnnouncedOncePerMinute) {
    test::PropertiesChangedSpy spy(bus_->connect(QStringLiteral("spy")), path);
    // Alternating between two volumes makes every attempt a real change, so each poke has
    // something to announce.
    ASSERT_TRUE(spy.arm([this](int attempt) { controller().pushVolume(attempt % 2 == 0 ? 0.5 : 0.6); }));
    controller().startSleepTimer(30 * 60);
    // 18 steps of 10 seconds cover three minutes, from 1800 down to 1620 seconds. The displayed
    // minute changes at steps 6, 12 and 18, giving 1740, 1680 and 1620.
    for (int step = 1; step <= 18; ++step) {
        at(t0 + step * 10s);
        controller().pushVolume(step % 2 == 0 ? 0.7 : 0.8);  // other changes go out meanwhile
    }
    controller().setMode(MoodController::Mode::Manual);  // the marker: sent after the others
    // D-Bus keeps the order of messages from one sender, so once the mode change is recorded, all
    // earlier announcements are too and a missing one is truly missing.
    ASSERT_TRUE(waitFor([&] {
        for (const QVariantMap& c : spy.of(interface)) {
            if (c.contains(QStringLiteral("Mode"))) return true;
        }
        return false;
    }));
    std::vector<int> announced;
    std::vector<QString> texts;
    for (const QVariantMap& c : spy.of(interface)) {
        if (c.contains(QStringLiteral("SleepRemaining"))) announced.push_back(c.value(QStringLiteral("SleepRemaining")).toInt());
        if (c.contains(QStringLiteral("SleepText"))) texts.push_back(c.value(QStringLiteral("SleepText")).toString());
    }
    // The first entry comes from starting the timer. An extra value would mean that one of the
    // volume changes carried the remaining time along between minutes.
    EXPECT_EQ(announced, (std::vector<int>{1800, 1740, 1680, 1620}));
    EXPECT_EQ(texts, (std::vector<QString>{"Stops in 30 min", "Stops in 29 min", "Stops in 28 min", "Stops in 27 min"}));
    // Asked, it is exact.
    at(t0 + 185s);
    // 1800 - 185 = 1615, a value inside a minute that was never announced.
    EXPECT_EQ(ctl({"status"}).out.at("sleep_remaining"), 1615);
}

TEST_F(TimerControlTest, ASessionsEndIsADesktopNotificationWhenAServerIsThere) {
    controller().startFocusSession(25 * 60);
    at(t0 + 25min);  // no notification server yet: nothing happens
    // Reaching the end time exactly is enough to finish the session and enter the break.
    EXPECT_EQ(controller().focusPhase(), "break");

    test::FakeNotificationService notifications(bus_->connect(QStringLiteral("notifications")));
    ASSERT_TRUE(notifications.registered);
    // Starts during the break with the clock still at 25 minutes, so this session ends at 25 + 50.
    controller().startFocusSession(50 * 60);
    at(t0 + 25min + 50min);
    ASSERT_TRUE(waitFor([&] { return !notifications.shown.empty(); }));
    // One notification for two finished sessions: the first end is not delivered late when the
    // server appears.
    ASSERT_EQ(notifications.shown.size(), 1u);
    EXPECT_EQ(notifications.shown[0].appName, "Orvane");
    EXPECT_EQ(notifications.shown[0].summary, "Focus session complete");
    EXPECT_EQ(notifications.shown[0].body, "Time for a 5-minute break.");
    // Both sessions count, including the one that ended without a notification.
    EXPECT_EQ(controller().focusSessionsToday(), 2);
    EXPECT_EQ(ctl({"status"}).out.at("focus_sessions_today"), 2);
}

}  // namespace
}  // namespace orvane
