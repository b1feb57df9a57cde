/*
 * Runs the built executable as real daemon processes and checks from outside how they answer. The
 * fixture prepares a private bus and a temporary home, and hands both to the processes through one
 * shared environment. A test starts one or more daemons, polls `ctl status` until the engine
 * reports ready, and only then steers it through `ctl`, playerctl or a plain D-Bus call. Results
 * are read back as JSON from `ctl`, as text from playerctl, as exit statuses, and from the files
 * that collect what the daemons printed.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QDBusMessage>

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "DesktopTestSupport.h"
#include "Services/Mpris/MediaSession.h"
#include "Support/ChildProcess.h"
#include "Support/PrivateHome.h"
#include "Support/Subprocess.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::waitFor;

// Polls return as soon as their condition holds, so this large limit costs time only when
// something has gone wrong.
constexpr int generousMs = 240000;  // a hang guard: the first second of music on a busy machine

// `orvane daemon` as its own process on a private session bus, with the null sink, the
// small exported model and a temporary home; `orvane ctl` and playerctl steer it.
class DaemonInstanceTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests can rely on the bus and
    // the model link being there.
    void SetUp() override {
        test::ensureQtApplication();
        ASSERT_TRUE(test::PrivateDBusDaemon::available()) << "dbus-daemon is not installed (scripts/packages.txt lists it)";
        ASSERT_TRUE(test::programOnPath("playerctl")) << "playerctl is not installed (scripts/packages.txt lists it)";
        const fs::path exported = test::binaryDir() / "models/mrt2_small";
        ASSERT_TRUE(fs::exists(exported / "mrt2_small.mlxfn")) << "the build exports the small model";
        bus_ = std::make_unique<test::PrivateSessionBus>();
        ASSERT_TRUE(bus_->running()) << "dbus-daemon did not start";
        // The models root has to exist before a link can be made in it. Linking spares copying the
        // exported model for each test.
        fs::create_directories(home_.modelsRoot());
        fs::create_directory_symlink(exported, home_.modelsRoot() / "mrt2_small");
        // A development root of its own: a test may edit its station files, never the checkout's.
        fs::create_directories(home_ / "root/app/Resources");
        // Copied, not linked, because one test damages classical.json. The assets are linked, so a
        // test must not write below them: that would change the source tree.
        fs::copy(test::sourceDir() / "config", home_ / "root/config", fs::copy_options::recursive);
        fs::create_directory_symlink(test::sourceDir() / "app/Resources/assets", home_ / "root/app/Resources/assets");
        client_ = bus_->connect(QStringLiteral("client"));
    }

    // The daemons, `ctl` and playerctl are all given this list; the shared bus address is how a
    // client finds the daemon its own test started. The system bus address points to the same
    // private bus.
    std::vector<std::string> environment() const {
        const std::string bus = bus_->address().toStdString();
        std::vector<std::string> env = home_.environment();
        env.insert(env.end(), {"DBUS_SESSION_BUS_ADDRESS=" + bus, "DBUS_SYSTEM_BUS_ADDRESS=" + bus,
                               "ORVANE_AUDIO_SINK=null", "DISPLAY=", "ORVANE_HEADLESS=1",
                               "ORVANE_ROOT=" + (home_ / "root").string()});
        return env;
    }

    // Daemons started within one test need different output names, since the files are read back
    // by name.
    std::unique_ptr<test::ChildProcess> startDaemon(const std::string& outputName) {
        return std::make_unique<test::ChildProcess>(std::vector<std::string>{"daemon"}, environment(),
                                                    home_ / outputName);
    }

    // Blocks until the program ends or the 30 second default of runProgram passes; in the latter
    // case the exit code is -1.
    test::ProgramResult run(const QString& program, const QStringList& arguments) {
        QStringList env;
        for (const std::string& entry : environment()) env << QString::fromStdString(entry);
        return test::runProgram(program, arguments, env);
    }
    // Parsing is told not to throw: output that is not JSON comes back as a discarded value, so
    // code that polls has to test is_object() before it looks inside. `status`, when given,
    // receives the exit code.
    json ctl(const QStringList& words, int* status = nullptr) {
        const test::ProgramResult result = run(QStringLiteral(ORVANE_EXECUTABLE), QStringList{"ctl"} + words);
        if (status != nullptr) *status = result.exitCode;
        return json::parse(result.out.toStdString(), nullptr, false);
    }
    // Returns standard output alone and drops the exit code; the check that needs the code calls
    // run() itself.
    QString playerctl(const QStringList& words) {
        return run(QStringLiteral("playerctl"), QStringList{"-p", "orvane"} + words).out.trimmed();
    }

    // Until the daemon answers and its engine plays.
    bool waitUntilPlaying() {
        // Until a daemon answers, the reply carries an `error` object instead. The contains() test
        // turns that into "not yet" and keeps the nested lookup away from a missing key.
        return waitFor([&] {
            const json status = ctl({"status"});
            return status.is_object() && status.contains("status") && status["status"].value("ready", false);
        }, generousMs);
    }
    // `holds` is called only with a reply that has the nested status object. Its other keys must
    // exist too, because operator[] on a const json cannot add a missing one.
    bool waitForStatus(const std::function<bool(const json&)>& holds) {
        return waitFor([&] {
            const json status = ctl({"status"});
            return status.is_object() && status.contains("status") && holds(status);
        }, generousMs);
    }

    // Members are destroyed in reverse order, so the bus goes last. The daemons are locals of the
    // test bodies and are gone before that.
    std::unique_ptr<test::PrivateSessionBus> bus_;
    test::PrivateHome home_;
    // QDBusConnection has no default constructor, so this starts as an unconnected one until SetUp
    // assigns the real connection.
    QDBusConnection client_{QString()};
};

// One daemon is taken through a chain of steps that build on each other: `next` and `previous`
// start from jazz, and the last refusal check expects the mode that the weights step set.
TEST_F(DaemonInstanceTest, CtlAndPlayerctlSteerARunningDaemon) {
    auto daemon = startDaemon("daemon.out");
    ASSERT_TRUE(waitUntilPlaying());
    EXPECT_EQ(playerctl({"status"}), QStringLiteral("Playing"));
    EXPECT_EQ(playerctl({"metadata", "title"}), QStringLiteral("Warm Analog"));

    int status = -1;
    EXPECT_EQ(ctl({"station", "jazz"}, &status), (json{{"ok", true}}));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(waitForStatus([](const json& s) { return s["station"] == "jazz"; }));
    EXPECT_TRUE(waitFor([&] { return playerctl({"metadata", "title"}) == QStringLiteral("Jazz Lounge"); }, generousMs));

    // Media keys as playerctl sends them: pause, resume, next station, previous station.
    run(QStringLiteral("playerctl"), {"-p", "orvane", "play-pause"});
    EXPECT_TRUE(waitFor([&] { return playerctl({"status"}) == QStringLiteral("Paused"); }, generousMs));
    // Both flags are tested in one predicate, so they have to agree within a single status reply.
    EXPECT_TRUE(waitForStatus([](const json& s) { return s["paused"] == true && s["status"]["paused"] == true; }));
    run(QStringLiteral("playerctl"), {"-p", "orvane", "play"});
    EXPECT_TRUE(waitFor([&] { return playerctl({"status"}) == QStringLiteral("Playing"); }, generousMs));
    run(QStringLiteral("playerctl"), {"-p", "orvane", "next"});
    // In the copied configuration lofi-hiphop follows jazz, and `previous` leads back. Reordering
    // the stations breaks these two checks.
    EXPECT_TRUE(waitForStatus([](const json& s) { return s["station"] == "lofi-hiphop"; }));
    run(QStringLiteral("playerctl"), {"-p", "orvane", "previous"});
    EXPECT_TRUE(waitForStatus([](const json& s) { return s["station"] == "jazz"; }));

    run(QStringLiteral("playerctl"), {"-p", "orvane", "volume", "0.3"});
    // An exact comparison: the volume has to stay a double all the way. Kept as a float, 0.3 would
    // come back as about 0.30000001 and the poll would run into its limit.
    EXPECT_TRUE(waitForStatus([](const json& s) { return s["volume"] == 0.3; }));
    EXPECT_DOUBLE_EQ(playerctl({"volume"}).toDouble(), 0.3);
    EXPECT_EQ(ctl({"volume", "0.8"}), (json{{"ok", true}}));
    EXPECT_TRUE(waitFor([&] { return playerctl({"volume"}).toDouble() == 0.8; }, generousMs));

    EXPECT_EQ(ctl({"weights", "airy=1"}), (json{{"ok", true}}));
    // The mode is spelled "Manual" at the top level and "manual" in the nested status.
    EXPECT_TRUE(waitForStatus([](const json& s) { return s["mode"] == "Manual" && s["status"]["mode"] == "manual"; }));

    // The sleep timer and a focus session, in the daemon as in the tray application.
    EXPECT_EQ(ctl({"sleep", "30m"}), (json{{"ok", true}}));
    EXPECT_EQ(ctl({"focus", "25m"}), (json{{"ok", true}}));
    // Both texts count down, so they hold only for a while after the two commands, and one reply
    // has to show them together.
    EXPECT_TRUE(waitForStatus([](const json& s) {
        return s["sleep_text"] == "Stops in 30 min" && s["focus_text"] == "Focus \u00b7 25 min left";
    }));
    EXPECT_EQ(ctl({"sleep", "off"}), (json{{"ok", true}}));
    EXPECT_EQ(ctl({"focus", "off"}), (json{{"ok", true}}));
    // With the sleep timer off, the remaining time reads -1, not 0.
    EXPECT_TRUE(waitForStatus([](const json& s) { return s["sleep_remaining"] == -1 && s["focus_phase"] == "off"; }));

    // Refusals leave the instance as it was.
    const json refused = ctl({"station", "polka"}, &status);
    EXPECT_EQ(status, 1);
    // The match stops before the list of names, so adding a station does not break it.
    EXPECT_NE(refused["error"]["description"].get<std::string>().find("No such station \u201cpolka\u201d; the stations are: "), std::string::npos);
    const json badWeights = ctl({"weights", "airy=-2"}, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(badWeights["error"]["description"].get<std::string>().find("at least 0"), std::string::npos);
    // "Manual" is left over from the accepted weights above; neither refusal may have touched it
    // or the station.
    const json after = ctl({"status"});
    EXPECT_EQ(after["station"], "jazz");
    EXPECT_EQ(after["mode"], "Manual");

    daemon->signal(SIGTERM);
    const int exit = daemon->wait(std::chrono::milliseconds(generousMs));
    // wait() yields a raw wait status. A daemon killed by the signal instead of shutting down on
    // it would fail here, before an exit code is read.
    ASSERT_TRUE(WIFEXITED(exit));
    EXPECT_EQ(WEXITSTATUS(exit), 0);
    EXPECT_EQ(ctl({"status"}, &status)["error"]["description"], "Orvane is not running");
    EXPECT_EQ(status, 1);
}

TEST_F(DaemonInstanceTest, ASecondStartLeavesTheFirstPlaying) {
    auto first = startDaemon("first.out");
    ASSERT_TRUE(waitUntilPlaying());
    // An uptime beyond this figure later on shows that the first engine kept advancing while the
    // second process came and went.
    const double uptimeBefore = ctl({"status"})["status"]["uptime_seconds"].get<double>();

    auto second = startDaemon("second.out");
    const int exit = second->wait(std::chrono::milliseconds(generousMs));
    ASSERT_TRUE(WIFEXITED(exit));
    EXPECT_EQ(WEXITSTATUS(exit), 0);
    // The whole object is compared: a start without a station must not report one.
    EXPECT_EQ(json::parse(test::readFile(home_ / "second.out"), nullptr, false), (json{{"already_running", true}}));

    // The first one still plays, unpaused, and its engine keeps going.
    EXPECT_TRUE(waitForStatus([&](const json& s) {
        return s["status"]["ready"] == true && s["paused"] == false &&
               s["status"]["uptime_seconds"].get<double>() > uptimeBefore;
    }));
    EXPECT_EQ(playerctl({"status"}), QStringLiteral("Playing"));
}

// `scripts/run.sh lofi-hiphop` with Orvane running: the running one switches, nothing new plays;
// a station that does not load is refused by name instead of an empty success.
TEST_F(DaemonInstanceTest, ASecondStartWithAStationSwitchesTheRunningOne) {
    auto first = startDaemon("first.out");
    ASSERT_TRUE(waitUntilPlaying());
    // Built directly because startDaemon passes no station argument.
    test::ChildProcess second(std::vector<std::string>{"daemon", "jazz"}, environment(), home_ / "second.out");
    const int exit = second.wait(std::chrono::milliseconds(generousMs));
    ASSERT_TRUE(WIFEXITED(exit));
    EXPECT_EQ(WEXITSTATUS(exit), 0);
    EXPECT_EQ(json::parse(test::readFile(home_ / "second.out"), nullptr, false),
              (json{{"already_running", true}, {"station", "jazz"}}));
    // Read once, without polling: when the second process has ended, the switch must already be in
    // effect.
    EXPECT_EQ(ctl({"status"})["station"], "jazz");

    const json paths = json::parse(run(QStringLiteral(ORVANE_EXECUTABLE), {"paths"}).out.toStdString());
    const fs::path classical = fs::path(paths.at("stations_dir").get<std::string>()) / "classical.json";
    // Stops the test unless the path lies in the temporary home, since the file is rewritten next.
    ASSERT_EQ(classical, home_ / "root/config/stations/classical.json");
    std::string text = test::readFile(classical);
    // Dropping the first comma leaves a file that no longer parses, so the refusal has a line to
    // name.
    text.erase(text.find(','), 1);
    test::writeFile(classical, text);
    int status = 0;
    const json refused = ctl({"station", "classical", "--json"}, &status);
    EXPECT_EQ(status, 1);
    const std::string description = refused["error"]["description"].get<std::string>();
    EXPECT_NE(description.find("classical.json, line "), std::string::npos) << description;
    const json after = ctl({"status"});
    EXPECT_EQ(after["station"], "jazz");
    ASSERT_EQ(after["status"]["station_problems"].size(), 1u) << after.dump();
    // rfind with position 0 tests for a prefix: here the text must begin with the file name,
    // whereas the description above may hold it anywhere.
    EXPECT_EQ(after["status"]["station_problems"][0].get<std::string>().rfind("classical.json, line ", 0), 0u);
}

// Three processes compete, and none is told which should win; the test counts the outcome instead
// of expecting a particular one.
TEST_F(DaemonInstanceTest, TwoStartsAtTheSameMomentMakeOnePlayer) {
    std::vector<std::unique_ptr<test::ChildProcess>> daemons;
    for (const char* out : {"a.out", "b.out", "c.out"}) daemons.push_back(startDaemon(out));
    ASSERT_TRUE(waitUntilPlaying());
    // Two of the three leave at once; the third is the player.
    std::vector<int> exits(daemons.size(), -1);
    // In `exits`, -1 stands for still running. A wait of 0 ms only looks, and a status once
    // collected is kept, so an ended process is not waited for again.
    const auto countLeft = [&] {
        int n = 0;
        for (std::size_t i = 0; i < daemons.size(); ++i) {
            if (exits[i] == -1) exits[i] = daemons[i]->wait(std::chrono::milliseconds(0));
            n += exits[i] != -1 ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return countLeft() >= 2; }, generousMs));
    int left = 0;
    for (const int exit : exits) {
        if (exit == -1) continue;
        ++left;
        EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
    }
    EXPECT_EQ(left, 2);
    int alreadyRunning = 0;
    for (const char* out : {"a.out", "b.out", "c.out"}) {
        // The comparison adds 0 or 1. The player's own file is parsed as well; if it is empty, the
        // discarded value equals nothing and adds 0.
        alreadyRunning += json::parse(test::readFile(home_ / out), nullptr, false) == json{{"already_running", true}};
    }
    EXPECT_EQ(alreadyRunning, 2);
}

TEST_F(DaemonInstanceTest, QuitOverMprisStopsTheDaemonCleanly) {
    auto daemon = startDaemon("daemon.out");
    ASSERT_TRUE(waitUntilPlaying());
    const QDBusMessage reply = test::callServing(
        client_, QDBusMessage::createMethodCall(QString::fromLatin1(MediaSession::serviceName),
                                                QString::fromLatin1(MediaSession::objectPath),
                                                QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit")));
    // The daemon has to answer the call before it leaves the bus; going first would give the
    // caller an error reply.
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const int exit = daemon->wait(std::chrono::milliseconds(generousMs));
    ASSERT_TRUE(WIFEXITED(exit));
    EXPECT_EQ(WEXITSTATUS(exit), 0);
    const json out = json::parse(test::readFile(home_ / "daemon.out"), nullptr, false);
    EXPECT_EQ(out["stopped"], true);
    // The names went with it.
    EXPECT_NE(run(QStringLiteral("playerctl"), {"-p", "orvane", "status"}).exitCode, 0);
    int status = -1;
    EXPECT_EQ(ctl({"status"}, &status)["error"]["description"], "Orvane is not running");
    EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace orvane
