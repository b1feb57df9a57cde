/*
 * Runs the orvane command as a child process and checks its exit status and the JSON it prints.
 * Each test works in a fresh temporary home, and environment() points the configuration, data and
 * bus variables into it. Short commands go through run(), while the watch tests hold a
 * ChildProcess and poll the files it writes. For the display tests an Xvfb server is started, and
 * one of them plays the window manager over plain xcb. The screen saver test answers D-Bus calls
 * from this very process, so it has to keep the Qt event loop turning while the child runs.
 */
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <nlohmann/json.hpp>

#include "Support/ChildProcess.h"
#include "Support/PrivateDBusDaemon.h"
#include "Support/TestSupport.h"
#include "Support/XvfbServer.h"

namespace orvane {

// The desktop's screen saver on a private session bus, answering from this process.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // The answer GetActive gives; the test sets it before each child starts.
    bool active = false;
    // Calls answered so far. The test sets it back to 0 before the watch starts, so a positive
    // count then proves that the watch itself asked.
    int asked = 0;
public slots:
    // ExportAllSlots publishes this slot under its C++ name and signature, so renaming it or
    // changing its return type changes the D-Bus method the child calls.
    bool GetActive() {
        ++asked;
        return active;
    }
};

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs a command in a private home, so no real preferences, calendars or buses are read.
class SignalCommandsTest : public ::testing::Test {
protected:
    test::TempDir home;

    // Entries are appended, not merged: a name that is already in the list then stands there
    // twice. The tests that start a ChildProcess themselves therefore erase the default entry
    // before they add their own.
    std::vector<std::string> environment(std::vector<std::string> extra = {}) const {
        // Both bus addresses name sockets that nothing here creates, so connecting fails instead
        // of reaching the desktop's own buses. The empty DISPLAY does the same for X.
        std::vector<std::string> env = {
            "HOME=" + home.path().string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "ORVANE_ROOT=" + (home / "root").string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-session-bus").string(),
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (home / "no-system-bus").string(),
            "DISPLAY=",
        };
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // Parsing is told not to throw, so output that is no JSON comes back as a discarded value. A
    // wrong exit status is recorded together with the output, and the test goes on.
    json run(const std::vector<std::string>& args, int expectedStatus = 0, std::vector<std::string> extra = {}) {
        const auto result = test::runOrvane(args, environment(std::move(extra)));
        EXPECT_EQ(result.status, expectedStatus) << result.out;
        return json::parse(result.out, nullptr, false);
    }

    // Writes the preferences file below XDG_CONFIG_HOME with this one key; several sources are
    // given as a comma-separated value.
    void preferCalendars(const std::string& value) {
        test::writeFile(home / "config/Orvane/Orvane.conf", "[General]\nOrvane.calendarSources=" + value + "\n");
    }
};

TEST_F(SignalCommandsTest, Classify) {
    // The id x.y.editor tells the sources apart: it is neutral while the root has no apps.json,
    // focus once the fixture is copied there, and neutral again when --apps names a broken file,
    // which is not made up for by the default.
    const std::string apps = fs::absolute("fixtures/apps.json").string();
    EXPECT_EQ(run({"classify", "x.y.mail.agent", "--apps", apps})["bucket"], "comms");
    EXPECT_EQ(run({"classify", "org.mozilla.firefox", "--apps", apps})["bucket"], "leisure");
    // The resolved apps.json (here the development root's) is the default; missing means neutral.
    EXPECT_EQ(run({"classify", "x.y.editor"})["bucket"], "neutral");
    test::writeFile(home / "root/config/apps.json", test::readFile("fixtures/apps.json"));
    EXPECT_EQ(run({"classify", "x.y.editor"})["bucket"], "focus");
    // The object is cut off after its first key. A named file that exists but does not parse still
    // gives a neutral answer with status 0.
    test::writeFile(home / "broken.json", "{\"buckets\": ");
    EXPECT_EQ(run({"classify", "x.y.editor", "--apps", (home / "broken.json").string()})["bucket"], "neutral");

    // A file named with --apps that does not exist is an error with status 1, whereas the absent
    // default above was not. Leaving out the id is a usage error with status 2.
    EXPECT_EQ(run({"classify", "a", "--apps", (home / "missing.json").string()}, 1)["error"]["domain"], "FileSystem");
    EXPECT_EQ(run({"classify"}, 2)["error"]["domain"], "Usage");
}

TEST_F(SignalCommandsTest, TimeOfDayAndMix) {
    // Day 172 is 21 June in a common year; giving both time and day keeps the expected warmth
    // independent of when the test runs.
    const json t = run({"timeofday", "--at", "18:48", "--day-of-year", "172"});
    EXPECT_NEAR(t["warmth"].get<double>(), 0.545, 1e-3);
    // No day is given here, so the energy at 10:30 has to come out as 0.70 on whatever date the
    // test runs.
    EXPECT_NEAR(run({"timeofday", "--at", "10:30"})["energy"].get<double>(), 0.70, 1e-12);

    const json m = run({"mix", "--buckets", "focus=0.75,comms=0.25", "--density", "0.3333333333333333", "--at",
                        "10:30", "--day-of-year", "172"});
    EXPECT_NEAR(m["focus"].get<double>(), 0.638, 1e-3);
    EXPECT_NEAR(m["energy"].get<double>(), 0.599, 1e-3);
    EXPECT_NEAR(m["density"].get<double>(), 1.0 / 3, 1e-9);
    // Without --density the mix falls back to 0.35.
    EXPECT_DOUBLE_EQ(run({"mix", "--buckets", "neutral=1", "--at", "03:00"})["density"].get<double>(), 0.35);

    // In order: an unknown bucket, a weight that is no number, a density above 1, an hour past the
    // end of the day, a day of year below 1 and an unknown option. All of them must end with
    // status 2.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"mix", "--buckets", "work=1", "--at", "10:00"},
             {"mix", "--buckets", "focus=lots", "--at", "10:00"},
             {"mix", "--density", "1.5", "--at", "10:00"},
             {"timeofday", "--at", "25:00"},
             {"timeofday", "--at", "10:00", "--day-of-year", "0"},
             {"timeofday", "--at", "10:00", "--season", "summer"},
         }) {
        EXPECT_EQ(run(bad, 2)["error"]["domain"], "Usage") << bad[1];
    }
}

TEST_F(SignalCommandsTest, CalendarReadsThePreferredSources) {
    // The fresh home has neither a preference nor a calendar folder. That is no failure: the
    // status is 0 and the density is null rather than 0.
    const json none = run({"calendar"});
    EXPECT_EQ(none, (json{{"authorized", false}, {"count", 0}, {"density", nullptr}}));

    // The space after the comma is deliberate input: the second path must still be found with it.
    preferCalendars(fs::absolute("fixtures/weekly.ics").string() + ", " +
                    fs::absolute("fixtures/new-york-standup.ics").string());
    const json one = run({"calendar", "--at", "2024-01-15T09:30:00+01:00"});
    EXPECT_EQ(one["authorized"], true);
    EXPECT_EQ(one["count"], 1);
    EXPECT_NEAR(one["density"].get<double>(), 1.0 / 3, 1e-12);
    EXPECT_EQ(run({"calendar", "--at", "2024-03-08T00:00:00Z", "--within", "168"})["density"], 1.0);
    EXPECT_EQ(run({"calendar", "--at", "2024-03-08T00:00:00Z", "--within", "168"})["count"], 6);

    // Without the preference the default folders count; a failing source is reported and skipped.
    fs::remove(home / "config/Orvane/Orvane.conf");
    // copy_file creates no folders, so the default calendar folder has to exist first.
    fs::create_directories(home / "data/Orvane/calendars");
    fs::copy_file("fixtures/mixed-day.ics", home / "data/Orvane/calendars/day.ics");
    // The event is opened and never closed, so this source fails; both events counted below must
    // come from day.ics, and the status stays 0.
    test::writeFile(home / "data/Orvane/calendars/broken.ics", "BEGIN:VCALENDAR\nBEGIN:VEVENT\n");
    // TZ=UTC fixes the child's local time zone, so the count cannot vary with the machine's own.
    const json defaults = run({"calendar", "--at", "2024-04-10T09:00:00Z"}, 0, {"TZ=UTC"});
    EXPECT_EQ(defaults["count"], 2);

    EXPECT_EQ(run({"calendar", "--at", "yesterday"}, 2)["error"]["domain"], "Usage");
    EXPECT_EQ(run({"calendar", "--within", "-1"}, 2)["error"]["domain"], "Usage");
}

TEST_F(SignalCommandsTest, SignalsShowTheActiveApplicationOfTheDisplay) {
    // A missing Xvfb fails the test instead of skipping it, so a machine without it cannot pass
    // unnoticed.
    ASSERT_TRUE(test::XvfbServer::available()) << "Xvfb is not installed (scripts/packages.txt lists it)";
    test::XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb did not start";
    test::writeFile(home / "data/applications/org.example.Editor.desktop", "[Desktop Entry]\nName=Editor\n");
    // The lower-case prefix covers the entry's id org.example.Editor, while the window below
    // carries its class in capitals.
    test::writeFile(home / "root/config/apps.json", R"({"buckets": {"focus": ["org.example."]}})");

    // Play the window manager: one window, made the active one.
    xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
    // xcb_connect does not return null on failure; the error has to be asked for.
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t w = xcb_generate_id(c);
    // The window is never mapped. Naming it in the root window's property is enough to make it the
    // active one.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // WM_CLASS holds two strings, each with its own NUL: 7 bytes for the instance and 19 for the
    // class make 26. A length taken with strlen would stop after "editor".
    xcb_icccm_set_wm_class(c, w, 26, "editor\0ORG.EXAMPLE.EDITOR\0");
    // 18 is the length of the atom's name. The 0 before it lets the server create the atom, as no
    // window manager has done so on this display.
    auto* active = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 18, "_NET_ACTIVE_WINDOW"), nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, active->atom, XCB_ATOM_WINDOW, 32, 1, &w);
    free(active);
    // The focus itself is not used. Its reply cannot arrive before the server has handled the
    // earlier requests of this connection, so the property is set by the time the child starts.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    const json s = run({"signals"}, 0, {"DISPLAY=" + server.display(), "LANG=C"});
    // Only now may the connection close: the server destroys a client's windows when it
    // disconnects, and the child would find no active one.
    xcb_disconnect(c);
    EXPECT_EQ(s["frontmost_app_id"], "org.example.Editor");
    EXPECT_EQ(s["frontmost_app_name"], "Editor");
    EXPECT_EQ(s["bucket"], "focus");
    EXPECT_EQ(s["bucket_weights"]["focus"], 1.0);
    // No calendar source leaves this null, yet the density in the vector below must still be a
    // number.
    EXPECT_EQ(s["calendar_density"], nullptr);
    // Neither bus can be reached in this environment, and that alone must not count as being away.
    EXPECT_EQ(s["away"], false);
    EXPECT_EQ(s["away_reasons"], json::array());
    for (const char* key : {"focus", "energy", "warmth", "density"}) EXPECT_TRUE(s["vector"][key].is_number()) << key;
    EXPECT_TRUE(s["time_of_day"]["energy"].is_number());
}

// Whether `condition` comes to hold within `timeout`, looking every 20 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    // The deadline is looked at only after the condition has failed, so the condition is tried at
    // least once, even with a time-out of zero.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// CPU seconds (user and system) a process has used so far, from /proc/PID/stat.
double cpuSeconds(pid_t pid) {
    std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The second field is the command name in parentheses, which may hold spaces and parentheses
    // itself. Searching for the last ')' and skipping it and the space lands on field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Counting starts at 3 to match the field numbers of proc(5), where 14 is user time and 15
    // system time, both in clock ticks. At 100 ticks a second, 130 ticks are 1.3 seconds.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST_F(SignalCommandsTest, WatchOutlivesALostDisplayWithoutSpinningAndPicksItUpAgain) {
    ASSERT_TRUE(test::XvfbServer::available()) << "Xvfb is not installed (scripts/packages.txt lists it)";
    test::XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb did not start";
    const fs::path out = home / "watch.jsonl", err = home / "watch.err";
    std::vector<std::string> env = environment({"LANG=C"});
    std::erase(env, "DISPLAY=");
    env.push_back("DISPLAY=" + server.display());
    // The JSON lines and the messages go to separate files, so each can be searched without the
    // other.
    test::ChildProcess watch({"signals", "--watch"}, env, out, err);
    // The file may not be there yet when it is first polled; that reads as empty.
    const auto text = [](const fs::path& file) { return fs::exists(file) ? test::readFile(file) : std::string(); };
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        // The file is read again for each search. Offsets stay valid as long as the child only
        // adds to it.
        for (std::size_t at = text(err).find(what); at != std::string::npos; at = text(err).find(what, at + 1)) ++n;
        return n;
    };
    // The first output proves that the watch is up before its display is taken away.
    ASSERT_TRUE(eventually([&] { return !text(out).empty(); }, std::chrono::seconds(30)));

    server.stop();
    ASSERT_TRUE(eventually([&] { return count("lost the X display") > 0; }, std::chrono::seconds(30))) << text(err);
    // A dead descriptor left in the event loop spins a whole core; watched no more, it costs nothing.
    const double before = cpuSeconds(watch.pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The baseline is taken after the loss was reported, so the cost of starting does not count.
    // Over these two seconds a spinning loop would use about 2 CPU seconds, well above 0.5.
    EXPECT_LT(cpuSeconds(watch.pid()) - before, 0.5);
    EXPECT_EQ(count("lost the X display"), 1u) << text(err);

    // The child's DISPLAY was fixed when it started, so the server has to come back under the same
    // name.
    ASSERT_TRUE(server.restart());
    EXPECT_TRUE(eventually([&] { return count("is back") == 1; }, std::chrono::seconds(60))) << text(err);
    watch.signal(SIGTERM);
}

// `orvane signals` counts an active screen saver as away, as the application does: at start
// (asked with GetActive) and, watching, when it turns on (ActiveChanged).
TEST_F(SignalCommandsTest, AnActiveScreenSaverIsAway) {
    ASSERT_TRUE(test::PrivateDBusDaemon::available()) << "dbus-daemon is not installed (scripts/packages.txt lists it)";
    test::PrivateDBusDaemon bus;
    ASSERT_TRUE(bus.running());
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does;
    // hence the statics.
    static int argc = 1;
    static char name[] = "signals_tests";
    static char* argv[] = {name, nullptr};
    // A process may have only one application object. An existing one is used, and one made here
    // is left in place until the process ends.
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    const QString connection = QStringLiteral("screensaver-service");
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), connection);
    FakeScreenSaver screenSaver;
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    // The slots appear under the interface named in Q_CLASSINFO. Service and object are both
    // registered before a child starts, so its first call finds them.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver,
                                       QDBusConnection::ExportAllSlots));
    std::vector<std::string> env = environment({"LANG=C"});
    std::erase_if(env, [](const std::string& e) { return e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0; });
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    const auto text = [](const fs::path& file) { return fs::exists(file) ? test::readFile(file) : std::string(); };
    // Serves the screen saver while `done` does not hold (a hang guard of a minute).
    const auto serveUntil = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // GetActive runs on this thread and only while events are processed here. Simply
            // blocking until the child ends would leave its call without an answer.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // The condition is asked once more after the loop, so it must bear repeating after it has
        // held.
        return done();
    };

    screenSaver.active = true;
    {
        test::ChildProcess once({"signals"}, env, home / "once.json", home / "once.err");
        // -1 means the child has not ended yet. Once a status has arrived it is kept, and the
        // child is not waited for again.
        int status = -1;
        ASSERT_TRUE(serveUntil([&] {
            if (status == -1) status = once.wait(std::chrono::milliseconds(0));
            return status != -1;
        }));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text(home / "once.err");
        const json s = json::parse(text(home / "once.json"), nullptr, false);
        EXPECT_EQ(s["away"], true) << s.dump();
        EXPECT_EQ(s["away_reasons"], json::array({"lock"})) << s.dump();
    }

    screenSaver.active = false;
    screenSaver.asked = 0;
    test::ChildProcess watch({"signals", "--watch"}, env, home / "watch.jsonl", home / "watch.err");
    const auto lines = [&] {
        // The whole output is parsed afresh on each call, one document per line, so lines added
        // since the last look are seen.
        std::vector<json> out;
        std::istringstream in(text(home / "watch.jsonl"));
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line, nullptr, false));
        return out;
    };
    // Both are needed: the call shows that the watch has asked, and the line gives the next check
    // something to look at.
    ASSERT_TRUE(serveUntil([&] { return screenSaver.asked > 0 && !lines().empty(); })) << text(home / "watch.err");
    EXPECT_EQ(lines().front()["away"], false);
    const auto awayLine = [&] {
        const std::vector<json> all = lines();
        return std::any_of(all.begin(), all.end(), [](const json& l) {
            return l.value("away", false) && l["away_reasons"] == json::array({"lock"});
        });
    };
    // Said again until it is heard: the watch subscribes a moment after it starts.
    for (int i = 0; i < 40 && !awayLine(); ++i) {
        // Set along with the signal, so a GetActive call made now gives the same answer. D-Bus
        // keeps no signal for later subscribers, hence the repeats: at most 40 rounds of half a
        // second, or 20 seconds.
        screenSaver.active = true;
        QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                          QStringLiteral("org.freedesktop.ScreenSaver"),
                                                          QStringLiteral("ActiveChanged"));
        changed << true;
        service.send(changed);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        serveUntil([&] { return awayLine() || std::chrono::steady_clock::now() > until; });
    }
    EXPECT_TRUE(awayLine()) << text(home / "watch.jsonl") << text(home / "watch.err");
    watch.signal(SIGTERM);
    int ended = -1;
    serveUntil([&] {
        if (ended == -1) ended = watch.wait(std::chrono::milliseconds(0));
        return ended != -1;
    });
    // Qt keeps a named connection even when `service` goes out of scope. Giving up the name lets
    // it close once the last reference is gone.
    QDBusConnection::disconnectFromBus(connection);
}

}  // namespace
}  // namespace orvane

#include "SignalCommandsTests.moc"
