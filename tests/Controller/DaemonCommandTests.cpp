// `orvane daemon` as a process: steered, paused by a lock signal on its session bus, and
// stopped by SIGINT with the output faded out.
#include <QDBusConnection>
#include <QDBusMessage>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "ControllerFixture.h"
#include "Support/ChildProcess.h"
#include "Support/ModelHub.h"
#include "Support/NetworkAudioServers.h"
#include "Support/PrivateDBusDaemon.h"
#include "Support/PrivateHome.h"
#include "Support/Subprocess.h"
#include "Support/TestHttpServer.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// The samples of a 32-bit float WAV file (its "data" chunk).
std::vector<float> wavSamples(const fs::path& file) {
    const std::string bytes = readFile(file);
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            const std::size_t available = std::min<std::size_t>(size, bytes.size() - at - 8);
            std::vector<float> samples(available / sizeof(float));
            // An empty chunk has no buffer to copy into (memcpy takes no null pointer).
            if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * sizeof(float));
            return samples;
        }
        at += 8 + size;
    }
    return {};
}

bool waitForText(const fs::path& file, const std::string& text, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The file is opened and read whole on every pass. A file that does not exist yet reads as
        // empty, and a text that was written in two pieces is still found once the second has
        // arrived.
        std::ifstream in(file);
        const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (contents.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits for a status line of a playing daemon: the engine has queued its first audio, so
// the sink is being fed (a slow build, such as a sanitizer's, may still be loading; a model
// that fails to load never gets there).
bool waitForPlayingLine(const fs::path& file, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            const bool status = line.find(" \u00b7 buffered ") != std::string::npos;
            if (status && line.find(" \u00b7 loading") == std::string::npos && line.find(" \u00b7 error: ") == std::string::npos) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Lines of `file` written after the first `skip` bytes.
std::string textAfter(const fs::path& file, std::size_t skip) {
    const std::string all = readFile(file);
    // Without the comparison, substr would throw for a file shorter than `skip`.
    return skip < all.size() ? all.substr(skip) : std::string();
}

class DaemonCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (!withModel) return;
        const fs::path exported = binaryDir() / "models" / "mrt2_small";
        ASSERT_TRUE(fs::exists(exported / "mrt2_small.mlxfn")) << "the build exported no small model (the build exports both models)";
        const fs::path models = home.modelsRoot() / "mrt2_small";
        fs::create_directories(models);
        for (const char* file : {"mrt2_small.mlxfn", "mrt2_small_state.safetensors"}) {
            fs::create_symlink(exported / file, models / file);
        }
    }

    // `hub` defaults to a loopback port where nothing listens: no test reaches the real hub.
    std::vector<std::string> environment(const std::string& sink, const std::string& hub = "http://127.0.0.1:9") const {
        std::vector<std::string> env = home.environment();
        env.insert(env.end(), {"ORVANE_MODEL_HUB=" + hub,
                "ORVANE_AUDIO_SINK=" + sink,
                "PULSE_SERVER=unix:" + (home / "no-server").string(),
                "DISPLAY=",
                "DBUS_SESSION_BUS_ADDRESS=" + sessionAddress,
                "DBUS_SYSTEM_BUS_ADDRESS=" + sessionAddress});
        return env;
    }

    PrivateHome home;
    std::string sessionAddress = "unix:path=/nonexistent";
    bool withModel = true;
};

class DaemonWithoutModel : public DaemonCommand {
protected:
    DaemonWithoutModel() { withModel = false; }
};

TEST_F(DaemonCommand, ALockPausesItAndSigintStopsWithAFadeInsteadOfAClick) {
    ASSERT_TRUE(PrivateDBusDaemon::available()) << "dbus-daemon is not installed (scripts/packages.txt lists it)";
    PrivateDBusDaemon bus;
    ASSERT_TRUE(bus.running());
    sessionAddress = bus.address();
    QDBusConnection screenSaver =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("daemon-screensaver"));
    ASSERT_TRUE(screenSaver.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    auto activeChanged = [&](bool active) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                       QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"));
        signal.setArguments({active});
        screenSaver.send(signal);
    };

    const fs::path wav = home / "out.wav";
    const fs::path out = home / "stdout.json";
    const fs::path err = home / "stderr.txt";
    ChildProcess daemon({"daemon", "--station", "jazz"}, environment("file:" + wav.string()), out, err);
    ASSERT_TRUE(waitForText(err, "Jazz Lounge", std::chrono::seconds(60))) << readFile(err);

    // The bus delivers nothing until the daemon has subscribed: repeat until a status line says so.
    bool paused = false;
    for (int i = 0; i < 60 && !paused; ++i) {
        const std::size_t seen = readFile(err).size();
        activeChanged(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        paused = textAfter(err, seen).find("\u00b7 paused") != std::string::npos;
    }
    ASSERT_TRUE(paused) << readFile(err);
    activeChanged(false);
    bool resumed = false;
    for (int i = 0; i < 30 && !resumed; ++i) {
        const std::size_t seen = readFile(err).size();
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const std::string recent = textAfter(err, seen);
        resumed = recent.find("Jazz Lounge") != std::string::npos && recent.find("paused") == std::string::npos;
    }
    ASSERT_TRUE(resumed) << readFile(err);

    daemon.signal(SIGINT);
    const int status = daemon.wait(std::chrono::seconds(30));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(err);
    const nlohmann::json result = nlohmann::json::parse(readFile(out));
    EXPECT_EQ(result.at("stopped"), true);
    EXPECT_EQ(result.at("status").at("station"), "jazz");

    // The file ends in silence, reached without a jump: the last 10 ms are quiet.
    const std::vector<float> samples = wavSamples(wav);
    ASSERT_GT(samples.size(), 96'000u);
    float peakBefore = 0;
    for (std::size_t i = samples.size() - 96'000; i < samples.size() - 9'600; ++i) {
        peakBefore = std::max(peakBefore, std::abs(samples[i]));
    }
    float tailPeak = 0;
    for (std::size_t i = samples.size() - 960; i < samples.size(); ++i) tailPeak = std::max(tailPeak, std::abs(samples[i]));
    EXPECT_GT(peakBefore, 0.01f);  // there was music before the stop
    EXPECT_LT(tailPeak, 0.002f);
}

// No session bus: the lock file in the runtime folder keeps it to one player, and ctl says
// the instance runs but cannot be reached instead of "not running".
TEST_F(DaemonCommand, WithoutASessionBusASecondDaemonLeavesAndCtlSaysWhy) {
    const fs::path err = home / "first.err";
    ChildProcess first({"daemon"}, environment("null"), home / "first.json", err);
    ASSERT_TRUE(waitForText(err, "Orvane is playing", std::chrono::seconds(60))) << readFile(err);

    const fs::path out = home / "second.json";
    ChildProcess second({"daemon"}, environment("null"), out, home / "second.err");
    const int status = second.wait(std::chrono::seconds(30));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(nlohmann::json::parse(readFile(out)), nlohmann::json({{"already_running", true}}));

    ChildProcess ctl({"ctl", "status", "--json"}, environment("null"), home / "ctl.json", home / "ctl.err");
    ctl.wait(std::chrono::seconds(30));
    const nlohmann::json refused = nlohmann::json::parse(readFile(home / "ctl.json"));
    EXPECT_EQ(refused["error"]["description"].get<std::string>().rfind("Orvane is running, but without a session bus", 0), 0u)
        << refused.dump();

    first.signal(SIGTERM);
    EXPECT_NE(first.wait(std::chrono::seconds(30)), -1);
}

// The daemon run for a moment, its standard error returned; `prepare` runs first in the
// same shell, inside a mount namespace of the test's own (so it may mount).
std::string runDaemonBriefly(const std::vector<std::string>& env, const std::string& prepare) {
    const std::string script = prepare + "\n\"$ORVANE\" daemon --station jazz --seconds 2 2>&1 >/dev/null\n";
    std::vector<std::string> all = env;
    all.push_back(std::string("ORVANE=") + ORVANE_EXECUTABLE);
    return runCommand({"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script}, all).out;
}

bool canMountPrivately() {
    return programOnPath("unshare") && runCommand({"unshare", "--user", "--map-root-user", "--mount", "true"}).status == 0;
}

// A preferences folder that cannot be written loses every choice at the next start: the
// user hears of it at once (the popover and the tooltip show the same notice).
TEST_F(DaemonCommand, AReadOnlyPreferencesFolderIsReported) {
    if (!canMountPrivately()) GTEST_SKIP() << "no private mount namespace here";
    const fs::path config = home / "config";
    fs::create_directories(config / "Orvane");
    const std::string err = runDaemonBriefly(
        environment("null"), "mount --bind '" + config.string() + "' '" + config.string() + "' && mount -o remount,bind,ro '" +
                                 config.string() + "' || exit 90");
    EXPECT_NE(err.find("cannot save its preferences"), std::string::npos) << err;
    EXPECT_NE(err.find("will not be remembered"), std::string::npos) << err;
    EXPECT_NE(err.find((config / "Orvane").string()), std::string::npos) << err;
}

// A preferences file far beyond any real size is set aside unread, with a message, and the
// choices are saved in a fresh one.
TEST_F(DaemonCommand, AnOversizedPreferencesFileIsSetAside) {
    if (!canMountPrivately()) GTEST_SKIP() << "no private mount namespace here";
    const fs::path file = home / "config/Orvane/Orvane.conf";
    writeFile(file, "[General]\nselectedStationID=ambient\n");
    fs::resize_file(file, 50'000'000);  // sparse: no disk space, 50 MB to read
    const std::string err = runDaemonBriefly(environment("null"), "true");
    EXPECT_NE(err.find("was 50.0 MB, far beyond any real one"), std::string::npos) << err;
    EXPECT_EQ(fs::file_size(home / "config/Orvane/Orvane.conf.too-large"), 50'000'000u);
    EXPECT_LT(fs::file_size(file), 4096u);
    EXPECT_NE(readFile(file).find("jazz"), std::string::npos) << readFile(file);
}

// The session ending takes its bus with it: nothing could steer or stop the daemon any
// more, so it stops as Ctrl+C would, with the output faded out, and exits 0.
TEST_F(DaemonCommand, WhenTheSessionBusGoesAwayItStopsWithAFade) {
    ASSERT_TRUE(PrivateDBusDaemon::available()) << "dbus-daemon is not installed (scripts/packages.txt lists it)";
    std::optional<PrivateDBusDaemon> bus(std::in_place);
    ASSERT_TRUE(bus->running());
    sessionAddress = bus->address();
    const fs::path wav = home / "out.wav";
    const fs::path out = home / "stdout.json";
    const fs::path err = home / "stderr.txt";
    ChildProcess daemon({"daemon", "--station", "jazz"}, environment("file:" + wav.string()), out, err);
    ASSERT_TRUE(waitForText(err, "Jazz Lounge \u00b7", std::chrono::seconds(60))) << readFile(err);
    ASSERT_TRUE(waitForPlayingLine(err, std::chrono::seconds(120))) << readFile(err);

    bus.reset();  // the bus daemon ends
    const int status = daemon.wait(std::chrono::seconds(60));  // a hang guard, not a deadline
    ASSERT_NE(status, -1) << "still playing without a bus: " << readFile(err);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(err);
    EXPECT_NE(readFile(err).find("The session bus went away"), std::string::npos) << readFile(err);
    EXPECT_EQ(nlohmann::json::parse(readFile(out)).at("stopped"), true);

    const std::vector<float> samples = wavSamples(wav);
    ASSERT_GE(samples.size(), 9'600u);  // at least the 0.1 s whose end the fade must reach
    float tailPeak = 0;
    for (std::size_t i = samples.size() - 960; i < samples.size(); ++i) tailPeak = std::max(tailPeak, std::abs(samples[i]));
    EXPECT_LT(tailPeak, 0.002f);
}

// A German user writes 0.5 in a command like everyone else, and the status line is in the
// same English as its words: the numbers stay in the C locale whatever the environment says.
// The locale is a real one, generated into the test's own folder.
TEST_F(DaemonCommand, UnderADecimalCommaLocaleNumbersAreWrittenWithAPoint) {
    ASSERT_TRUE(PrivateDBusDaemon::available()) << "dbus-daemon is not installed (scripts/packages.txt lists it)";
    ASSERT_TRUE(programOnPath("localedef") && fs::exists("/usr/share/i18n/locales/de_DE"))
        << "no localedef or de_DE locale source (package locales, in scripts/packages.txt)";
    const fs::path locales = home / "locales";
    fs::create_directories(locales);
    ASSERT_EQ(runCommand({"localedef", "-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string()}).status, 0);
    std::vector<std::string> german = {"LOCPATH=" + locales.string(), "LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"};
    // The locale is in effect: the C library's printf writes a decimal comma under it.
    std::vector<std::string> printfEnv = german;
    ASSERT_EQ(runCommand({"sh", "-c", "exec /usr/bin/printf '%.1f' 0.5"}, printfEnv).out, "0,5");

    PrivateDBusDaemon bus;
    ASSERT_TRUE(bus.running());
    sessionAddress = bus.address();
    std::vector<std::string> env = environment("null");
    env.insert(env.end(), german.begin(), german.end());
    const fs::path err = home / "stderr.txt";
    ChildProcess daemon({"daemon", "--station", "jazz", "--status-lines"}, env, home / "stdout.json", err);
    ASSERT_TRUE(waitForText(err, "buffered", std::chrono::seconds(60))) << readFile(err);

    struct Case {
        std::vector<std::string> words;
        int status;
    } cases[] = {
        {{"ctl", "volume", "0.5"}, 0},
        {{"ctl", "volume", "0,5"}, 2},  // a usage error
        {{"ctl", "weights", "focus=0.5,airy=0.25"}, 0},
        {{"ctl", "weights", "focus=0,5"}, 2},
        {{"ctl", "weights", "focus=1e308,airy=1e308"}, 1},  // refused by the instance: beyond the weights' range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        const CommandResult result = runOrvane(c.words, env);
        EXPECT_EQ(result.status, c.status) << result.out;
    }
    const nlohmann::json status = nlohmann::json::parse(runOrvane({"ctl", "status"}, env).out);
    EXPECT_EQ(status.at("volume"), 0.5) << status;
    EXPECT_EQ(status.at("mode"), "Manual") << status;

    // Status lines printed after the change: "buffered 10.0 s", never "10,0".
    const std::size_t seen = readFile(err).size();
    ASSERT_TRUE(waitForText(err, "buffered", std::chrono::seconds(30)));
    std::string recent;
    for (int i = 0; i < 100 && recent.find("underruns") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        recent = textAfter(err, seen);
    }
    const std::regex pointed("buffered [0-9]+\\.[0-9] s");
    EXPECT_TRUE(std::regex_search(recent, pointed)) << recent;
    EXPECT_EQ(recent.find("buffered 0,"), std::string::npos) << recent;
    EXPECT_FALSE(std::regex_search(recent, std::regex("[0-9],[0-9]"))) << recent;

    daemon.signal(SIGINT);
    const int exit = daemon.wait(std::chrono::seconds(30));
    ASSERT_TRUE(WIFEXITED(exit)) << exit;
    EXPECT_EQ(WEXITSTATUS(exit), 0) << readFile(err);
}

// Serves both model files and a manifest from a local server and follows the download through the
// daemon's error output. The sizes lie one byte above the round numbers, like those of the
// fixture's installed model, and the manifest is made for the same sizes.
TEST_F(DaemonWithoutModel, DownloadsAMissingModelWithProgressLines) {
    TestHttpServer hub;
    const MoodModelID small = MoodModelID::small;
    for (const auto& [file, size] : {std::pair{small.stateFileName(), 1'000'001}, std::pair{small.mlxfnFileName(), 100'000'001}}) {
        hub.setRoute(hubPath(small, file), TestHttpServer::Route::serve(size));
    }
    hub.setRoute(hubPath(small, ModelManifest::fileName),
                 TestHttpServer::Route::content(patternManifest(home / "published", small, 1'000'001, 100'000'001)));
    const fs::path err = home / "stderr.txt";
    ChildProcess daemon({"daemon"}, environment("null", hub.baseURL()), home / "stdout.json", err);
    // The downloaded files are no model the runtime can load: the status line says so.
    ASSERT_TRUE(waitForText(err, "Starting audio engine", std::chrono::seconds(120))) << readFile(err);
    const std::string lines = readFile(err);
    // Nothing claims to play while the model is still on its way.
    EXPECT_EQ(lines.find("Orvane is playing"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Orvane is downloading the model, then plays Warm Analog"), std::string::npos) << lines;
    // The percentage takes three places, so 1 is preceded by two extra spaces and 100 by none. The
    // third text starts at the percent sign because the number before it depends on timing.
    const std::vector<std::string> inOrder = {"download   1% Preparing Small (442 MB) download\u2026",
                                              "download   1% Connecting to HuggingFace\u2026",
                                              "% Downloading Small model (", "download 100% Starting audio engine\u2026"};
    std::size_t at = 0;
    for (const std::string& expected : inOrder) {
        // Each search starts where the previous text was found, so the four texts have to appear
        // in this order, with other lines allowed between them.
        at = lines.find(expected, at);
        ASSERT_NE(at, std::string::npos) << expected << "\n" << lines;
    }
    daemon.signal(SIGTERM);
    EXPECT_NE(daemon.wait(std::chrono::seconds(30)), -1);
}

TEST_F(DaemonWithoutModel, WithoutStationsItExitsWithTheError) {
    const fs::path stations = home / "stations";
    fs::create_directories(stations);
    std::vector<std::string> env = environment("null");
    env.push_back("ORVANE_ROOT=" + home.root().string());  // a checkout without station files
    fs::create_directories(home / "config" / "stations");
    const fs::path out = home / "stdout.json";
    ChildProcess daemon({"daemon"}, env, out, home / "stderr.txt");
    const int status = daemon.wait(std::chrono::seconds(30));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const nlohmann::json result = nlohmann::json::parse(readFile(out));
    EXPECT_EQ(result.at("error").at("description").get<std::string>().rfind("Could not load stations: ", 0), 0u)
        << result.dump();
}

// Passes the station as a plain argument instead of with `--station`. The refusal must name the
// rejected id and list the known ones, so the user can correct the call.
TEST_F(DaemonWithoutModel, AnUnknownStationNamesTheStationsThatExist) {
    const fs::path out = home / "stdout.json";
    ChildProcess daemon({"daemon", "rock"}, environment("null"), out, home / "stderr.txt");
    const int status = daemon.wait(std::chrono::seconds(30));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const nlohmann::json result = nlohmann::json::parse(readFile(out));
    const std::string said = result.at("error").at("description").get<std::string>();
    EXPECT_NE(said.find("No such station \u201crock\u201d"), std::string::npos) << said;
    EXPECT_NE(said.find("the stations are: acoustic, ambient"), std::string::npos) << said;
    // The refused id is not saved as the station to play next time.
    const fs::path settings = home / "config" / "Orvane" / "Orvane.conf";
    // A missing settings file meets the rule as well, since then nothing was saved.
    if (fs::exists(settings)) {
        EXPECT_EQ(readFile(settings).find("rock"), std::string::npos);
    }
}

// Standard error here is a file, as under a user service: the status line comes only when
// the state it tells changes, every second only when asked, never with --quiet.
TEST_F(DaemonCommand, StatusLinesEverySecondOnlyOnATerminalOrWhenAsked) {
    struct Case {
        const char* option;
        std::size_t fewest, most;
    };
    const Case cases[] = {{nullptr, 1, 3}, {"--status-lines", 4, 100}, {"--quiet", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option ? c.option : "(default)");
        std::vector<std::string> args{"daemon", "--station", "jazz", "--seconds", "6"};
        if (c.option) args.push_back(c.option);
        const fs::path err = home / "stderr.txt";
        ChildProcess daemon(args, environment("null"), home / "stdout.json", err);
        const int status = daemon.wait(std::chrono::seconds(120));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(err);
        std::size_t lines = 0;
        std::istringstream text(readFile(err));
        for (std::string line; std::getline(text, line);) lines += line.find(" \u00b7 underruns ") != std::string::npos;
        EXPECT_GE(lines, c.fewest) << readFile(err);
        EXPECT_LE(lines, c.most) << readFile(err);
        if (c.option && std::string_view(c.option) == "--quiet") {
            EXPECT_EQ(readFile(err).find("Orvane is"), std::string::npos) << readFile(err);
        }
    }
}

// A session bus that starts services from `serviceDir`, as a desktop session's bus does
// from /usr/share/dbus-1/services.
class ActivatingBus {
public:
    ActivatingBus(const fs::path& home, const fs::path& serviceDir) {
        const fs::path config = home / "activating-bus.conf";
        writeFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                          "<servicedir>" + serviceDir.string() + "</servicedir>"
                          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        const auto lines = spawnAndReadLines({"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                              "--nosyslog", "--print-address=1"}, 1, 1, 30.0, pid_);
        if (!lines.empty()) address = lines[0];
    }
    ~ActivatingBus() { terminateChild(pid_); }

    std::string address;

private:
    int pid_ = -1;
};

// With the activation file installed, `orvane ctl play` with nothing running starts the
// daemon through the bus and it plays; status alone starts nothing.
TEST_F(DaemonCommand, CtlPlayStartsTheDaemonThroughDBusActivation) {
    const fs::path services = home / "services";
    fs::create_directories(services);
    std::string env;
    for (const std::string& entry : environment("null")) {
        if (entry.rfind("DBUS_", 0) != 0) env += " '" + entry + "'";
    }
    writeFile(services / "org.orvane.Orvane.service",
              "[D-BUS Service]\nName=org.orvane.Orvane\nExec=/usr/bin/env" + env + " " + ORVANE_EXECUTABLE +
                  " daemon --quiet\n");
    ActivatingBus bus(home.root(), services);
    ASSERT_FALSE(bus.address.empty());
    const std::vector<std::string> client{"DBUS_SESSION_BUS_ADDRESS=" + bus.address};

    CommandResult status = runOrvane({"ctl", "status", "--json"}, client);
    EXPECT_NE(status.status, 0);
    EXPECT_NE(status.out.find("Orvane is not running"), std::string::npos) << status.out;

    CommandResult play = runOrvane({"ctl", "play"}, client);
    ASSERT_EQ(play.status, 0) << play.out;
    status = runOrvane({"ctl", "status"}, client);
    ASSERT_EQ(status.status, 0) << status.out;
    const auto json = nlohmann::json::parse(status.out, nullptr, false);
    EXPECT_EQ(json.value("paused", true), false) << status.out;

    // Ends through MPRIS Quit, as a desktop would end it.
    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address), QStringLiteral("activation-client"));
    const QDBusMessage quit = connection.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.mpris.MediaPlayer2.orvane"), QStringLiteral("/org/mpris/MediaPlayer2"),
        QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit")));
    EXPECT_EQ(quit.type(), QDBusMessage::ReplyMessage) << quit.errorMessage().toStdString();
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gone = runOrvane({"ctl", "status"}, client).status != 0;
    }
    EXPECT_TRUE(gone);
    QDBusConnection::disconnectFromBus(QStringLiteral("activation-client"));
}

// 16-bit stereo frames of a raw recording, left channel only.
std::vector<std::int16_t> leftChannel(const fs::path& raw) {
    const std::string bytes = readFile(raw);
    std::vector<std::int16_t> left(bytes.size() / 4);
    for (std::size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], bytes.data() + 4 * i, 2);
    return left;
}

std::size_t firstSound(const std::vector<std::int16_t>& samples) {
    const auto at = std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return std::abs(s) > 64; });
    return static_cast<std::size_t>(at - samples.begin());
}

double rmsDBFS(const std::vector<std::int16_t>& samples, std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    return 10 * std::log10(sum / double(std::max<std::size_t>(1, samples.size() - from)) / (32768.0 * 32768.0) + 1e-12);
}

// The highest normalised correlation of `length` samples of `a` from `atA` with those of `b`
// around `atB`, over lags of at most `maxLag` samples either way.
double bestCorrelation(const std::vector<std::int16_t>& a, std::size_t atA, const std::vector<std::int16_t>& b,
                       std::size_t atB, std::size_t length, std::size_t maxLag) {
    double best = -1;
    for (long lag = -long(maxLag); lag <= long(maxLag); ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const double x = a[atA + i], y = b[std::size_t(long(atB) + lag) + i];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// One generator, two rooms: both snapclients play Orvane's music, in step with each other;
// this machine's speakers stay silent (--no-local).
TEST_F(DaemonCommand, SnapcastCarriesTheStreamToEveryRoomInSync) {
    TempDir serverDir;  // the server's own files
    SnapServer server(serverDir);
    ASSERT_TRUE(server.running());
    const fs::path kitchen = home / "kitchen.raw", garden = home / "garden.raw";
    SnapClient first(server.clientPort(), "kitchen", kitchen);
    SnapClient second(server.clientPort(), "garden", garden);
    const fs::path err = home / "stderr.txt";
    ChildProcess daemon({"daemon", "--station", "jazz", "--output", "snapcast://127.0.0.1:" + std::to_string(server.sourcePort()),
                         "--no-local"},
                        environment("pulse"), home / "stdout.json", err);
    ASSERT_TRUE(waitForText(err, "snapcast 127.0.0.1:" + std::to_string(server.sourcePort()) + " connected",
                            std::chrono::seconds(60)))
        << readFile(err);
    // Four seconds of music in both rooms (the pulse sink would fail: there is no server).
    ASSERT_TRUE(waitFor([&] { return fs::exists(kitchen) && fs::file_size(kitchen) > 4 * 192'000 &&
                                     fs::exists(garden) && fs::file_size(garden) > 4 * 192'000; },
                        120000))
        << readFile(err);
    daemon.signal(SIGTERM);
    EXPECT_NE(daemon.wait(std::chrono::seconds(30)), -1);

    const auto a = leftChannel(kitchen), b = leftChannel(garden);
    const std::size_t startA = firstSound(a), startB = firstSound(b);
    ASSERT_LT(startA, a.size());
    ASSERT_LT(startB, b.size());
    EXPECT_GT(rmsDBFS(a, startA), -40.0);
    EXPECT_GT(rmsDBFS(b, startB), -40.0);
    // In step: the same music in both rooms, at most 20 ms (960 frames) apart. On a quiet
    // machine the two start within 0.1 ms; on a busy one a client may start late and then
    // correct itself by a few samples (the clients' own sync), so the bound leaves room for
    // that and each sounding 0.1 s window is matched on its own.
    constexpr std::size_t kInStep = 960;
    EXPECT_LE(std::max(startA, startB) - std::min(startA, startB), kInStep);
    std::size_t sounding = 0, inStep = 0;
    for (std::size_t at = startA; at + 4'800 + kInStep < a.size(); at += 24'000) {
        const long from = long(startB) + long(at - startA);
        if (from < long(kInStep) || std::size_t(from) + 4'800 + kInStep > b.size()) break;
        if (rmsDBFS({a.begin() + long(at), a.begin() + long(at) + 4'800}, 0) < -50) continue;
        ++sounding;
        inStep += bestCorrelation(a, at, b, std::size_t(from), 4'800, kInStep) > 0.9;
    }
    EXPECT_GE(sounding, 3u);
    EXPECT_GE(double(inStep), 0.8 * double(sounding)) << inStep << " of " << sounding << " windows in step";
}

// A server that goes away costs neither generation nor local playback, and the rooms are
// back within seconds of its return.
TEST_F(DaemonCommand, SnapcastComesBackAfterTheServerRestarts) {
    TempDir serverDir;  // the server's own files
    auto server = std::make_unique<SnapServer>(serverDir);
    const int port = server->sourcePort();
    const std::string address = "snapcast 127.0.0.1:" + std::to_string(port);
    const fs::path err = home / "stderr.txt";
    ChildProcess daemon({"daemon", "--output", "snapcast://127.0.0.1:" + std::to_string(port)},
                        environment("null"), home / "stdout.json", err);
    ASSERT_TRUE(waitForText(err, address + " connected", std::chrono::seconds(60))) << readFile(err);
    server.reset();
    ASSERT_TRUE(waitForText(err, address + " reconnecting", std::chrono::seconds(30))) << readFile(err);
    const std::size_t before = readFile(err).size();
    server = std::make_unique<SnapServer>(serverDir, port);
    const fs::path room = home / "room.raw";
    SnapClient client(server->clientPort(), "room", room);
    bool back = false;
    for (int i = 0; i < 50 && !back; ++i) {  // within 5 s of the server's return
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        back = textAfter(err, before).find(address + " connected") != std::string::npos;
    }
    EXPECT_TRUE(back) << textAfter(err, before);  // the back-off is 2 s at most
    EXPECT_TRUE(waitFor([&] { return fs::exists(room) && fs::file_size(room) > 192'000; }, 60000));
    EXPECT_EQ(textAfter(err, before).find("underruns 0 frames"), textAfter(err, before).find("underruns "))
        << "local playback went on";
    daemon.signal(SIGTERM);
    EXPECT_NE(daemon.wait(std::chrono::seconds(30)), -1);
}

// Any player on the network: a valid Ogg Opus stream whose title is the station playing; a
// wrong password is a clear error, tried once.
TEST_F(DaemonCommand, IcecastStreamsOggOpusTitledWithTheStation) {
    TempDir serverDir;  // the server's own files
    IcecastServer server(serverDir, "source-test-password");
    ASSERT_TRUE(server.running());
    PrivateDBusDaemon bus;
    ASSERT_TRUE(bus.running());
    sessionAddress = bus.address();
    const std::string url = "icecast://127.0.0.1:" + std::to_string(server.port()) + "/orvane.opus";
    const fs::path password = home / "icecast-password";
    writeFile(password, "source-test-password\n");
    std::vector<std::string> env = environment("null");
    env.push_back("ORVANE_ICECAST_PASSWORD_FILE=" + password.string());
    const fs::path err = home / "stderr.txt";
    {
        ChildProcess daemon({"daemon", "--station", "jazz", "--broadcast", url}, env,
                            home / "stdout.json", err);
        ASSERT_TRUE(waitForText(err, "/orvane.opus connected", std::chrono::seconds(60))) << readFile(err);
        // A listener stays longer than the 10 s between the output's looks at the server's count.
        const fs::path listened = home / "listened.opus";
        std::thread listener([&] {
            runCommand({"curl", "-s", "--max-time", "14", "-o", listened.string(),
                        "http://127.0.0.1:" + std::to_string(server.port()) + "/orvane.opus"});
        });
        EXPECT_TRUE(waitForText(err, "connected, 1 listener", std::chrono::seconds(30))) << readFile(err);
        listener.join();
        const CommandResult info = runCommand({"sh", "-c", "opusinfo \"$0\" 2>&1", listened.string()});
        EXPECT_NE(info.out.find("type opus"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("TITLE=Jazz Lounge"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Channels: 2"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Original sample rate: 48000 Hz"), std::string::npos) << info.out;

        // A station switch starts a new chained stream with the new title.
        ASSERT_EQ(runOrvane({"ctl", "station", "ambient"}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()}).status, 0);
        ASSERT_TRUE(waitForText(err, "Ambient Drift", std::chrono::seconds(30))) << readFile(err);  // its name
        const fs::path after = home / "after-switch.opus";
        runCommand({"curl", "-s", "--max-time", "3", "-o", after.string(),
                    "http://127.0.0.1:" + std::to_string(server.port()) + "/orvane.opus"});
        const CommandResult switched = runCommand({"sh", "-c", "opusinfo \"$0\" 2>&1", after.string()});
        EXPECT_NE(switched.out.find("TITLE=Ambient Drift"), std::string::npos) << switched.out;
        // `ctl status` shows the output's state too.
        const CommandResult status = runOrvane({"ctl", "status"}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
        const auto outputs = nlohmann::json::parse(status.out, nullptr, false)["status"]["network_outputs"];
        ASSERT_TRUE(outputs.is_array() && outputs.size() == 1) << status.out;
        EXPECT_EQ(outputs[0].get<std::string>().rfind("icecast 127.0.0.1:" + std::to_string(server.port()) +
                                                          "/orvane.opus connected", 0),
                  0u)
            << status.out;
        daemon.signal(SIGTERM);
        EXPECT_NE(daemon.wait(std::chrono::seconds(30)), -1);
    }

    writeFile(password, "not-the-password\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the first source's log line is written
    const std::size_t logBefore = readFile(server.accessLog()).size();
    const fs::path refusedErr = home / "refused.txt";
    ChildProcess refused({"daemon", "--broadcast", url}, env, home / "stdout2.json", refusedErr);
    ASSERT_TRUE(waitForText(refusedErr, "refused (the server refused the source password for /orvane.opus",
                            std::chrono::seconds(60)))
        << readFile(refusedErr);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    refused.signal(SIGTERM);
    EXPECT_NE(refused.wait(std::chrono::seconds(30)), -1);
    // The refused login reached the server once (libshout's challenge and its answer): a retry
    // every back-off step would have made several more in these seconds.
    std::size_t attempts = 0;
    std::istringstream log(textAfter(server.accessLog(), logBefore));
    for (std::string line; std::getline(log, line);) attempts += line.find(" /orvane.opus HTTP") != std::string::npos;
    EXPECT_GE(attempts, 1u) << readFile(server.accessLog());
    EXPECT_LE(attempts, 2u) << readFile(server.accessLog());
}

}  // namespace
}  // namespace orvane::test
