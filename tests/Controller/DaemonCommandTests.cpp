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
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "ControllerFixture.h"
#include "Support/ChildProcess.h"
#include "Support/ModelHub.h"
#include "Support/NetworkAudioServers.h"
#include "Support/PrivateDBusDaemon.h"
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
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * sizeof(float));
            return samples;
        }
        at += 8 + size;
    }
    return {};
}

bool waitForText(const fs::path& file, const std::string& text, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (contents.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Lines of `file` written after the first `skip` bytes.
std::string textAfter(const fs::path& file, std::size_t skip) {
    const std::string all = readFile(file);
    return skip < all.size() ? all.substr(skip) : std::string();
}

class DaemonCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (!withModel) return;
        const fs::path exported = binaryDir() / "models" / "mrt2_small";
        if (!fs::exists(exported / "mrt2_small.mlxfn")) GTEST_SKIP() << "the build exported no small model";
        const fs::path models = home / "data" / "Orvane" / "magenta-rt-v3" / "models" / "mrt2_small";
        fs::create_directories(models);
        for (const char* file : {"mrt2_small.mlxfn", "mrt2_small_state.safetensors"}) {
            fs::create_symlink(exported / file, models / file);
        }
    }

    // `hub` defaults to a loopback port where nothing listens: no test reaches the real hub.
    std::vector<std::string> environment(const std::string& sink, const std::string& hub = "http://127.0.0.1:9") const {
        return {"HOME=" + home.path().string(),
                "XDG_DATA_HOME=" + (home / "data").string(),
                "XDG_CONFIG_HOME=" + (home / "config").string(),
                "MAGENTA_HOME=" + (home / "data" / "Orvane").string(),
                "ORVANE_MODEL_HUB=" + hub,
                "ORVANE_AUDIO_SINK=" + sink,
                "PULSE_SERVER=unix:" + (home / "no-server").string(),
                "DISPLAY=",
                "DBUS_SESSION_BUS_ADDRESS=" + sessionAddress,
                "DBUS_SYSTEM_BUS_ADDRESS=" + sessionAddress};
    }

    TempDir home;
    std::string sessionAddress = "unix:path=/nonexistent";
    bool withModel = true;
};

class DaemonWithoutModel : public DaemonCommand {
protected:
    DaemonWithoutModel() { withModel = false; }
};

TEST_F(DaemonCommand, ALockPausesItAndSigintStopsWithAFadeInsteadOfAClick) {
    if (!PrivateDBusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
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
    const std::vector<std::string> inOrder = {"download   1% Preparing Small (442 MB) download\u2026",
                                              "download   1% Connecting to HuggingFace\u2026",
                                              "% Downloading Small model (", "download 100% Starting audio engine\u2026"};
    std::size_t at = 0;
    for (const std::string& expected : inOrder) {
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
    env.push_back("ORVANE_ROOT=" + home.path().string());  // a checkout without station files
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
    if (fs::exists(settings)) {
        EXPECT_EQ(readFile(settings).find("rock"), std::string::npos);
    }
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
    SnapServer server(home);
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
    // In step: the same samples, at most 10 ms (480 frames) apart.
    EXPECT_LE(std::max(startA, startB) - std::min(startA, startB), 480u);
    std::size_t equal = 0, compared = 0;
    for (std::size_t i = 0; startA + i < a.size() && startB + i < b.size() && compared < 96'000; ++i, ++compared) {
        equal += a[startA + i] == b[startB + i];
    }
    EXPECT_GT(compared, 48'000u);
    EXPECT_GT(double(equal) / double(compared), 0.99);
}

// A server that goes away costs neither generation nor local playback, and the rooms are
// back within seconds of its return.
TEST_F(DaemonCommand, SnapcastComesBackAfterTheServerRestarts) {
    auto server = std::make_unique<SnapServer>(home);
    const int port = server->sourcePort();
    const std::string address = "snapcast 127.0.0.1:" + std::to_string(port);
    const fs::path err = home / "stderr.txt";
    ChildProcess daemon({"daemon", "--output", "snapcast://127.0.0.1:" + std::to_string(port)},
                        environment("null"), home / "stdout.json", err);
    ASSERT_TRUE(waitForText(err, address + " connected", std::chrono::seconds(60))) << readFile(err);
    server.reset();
    ASSERT_TRUE(waitForText(err, address + " reconnecting", std::chrono::seconds(30))) << readFile(err);
    const std::size_t before = readFile(err).size();
    server = std::make_unique<SnapServer>(home, port);
    const fs::path room = home / "room.raw";
    SnapClient client(server->clientPort(), "room", room);
    bool back = false;
    for (int i = 0; i < 100 && !back; ++i) {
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
    IcecastServer server(home, "source-test-password");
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
