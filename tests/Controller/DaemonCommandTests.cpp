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
#include <thread>

#include <nlohmann/json.hpp>

#include "ControllerFixture.h"
#include "Support/ChildProcess.h"
#include "Support/ModelHub.h"
#include "Support/PrivateHome.h"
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

}  // namespace
}  // namespace orvane::test
