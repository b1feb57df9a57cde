// orvane render / play, through the built executable.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "Support/TestSupport.h"

extern char** environ;

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The reference models that the build exports, when it has exported them.
struct ReferenceModel {
    fs::path mlxfn;
    fs::path state;
    bool present() const { return fs::is_regular_file(mlxfn) && fs::is_regular_file(state); }
};

ReferenceModel referenceModel(const std::string& id = "mrt2_small") {
    for (const fs::path& dir : {binaryDir() / "models" / id, binaryDir() / "models"}) {
        ReferenceModel m{dir / (id + ".mlxfn"), dir / (id + "_state.safetensors")};
        if (m.present()) return m;
    }
    return {};
}

// The checkout's stations and assets, with an empty per-user folder (no models in it).
std::vector<std::string> environment(const TempDir& home) {
    return {"ORVANE_ROOT=" + sourceDir().string(), "MAGENTA_HOME=" + home.path().string(), "ORVANE_AUDIO_SINK=null"};
}

json errorOf(const CommandResult& r) {
    EXPECT_EQ(r.status, 1) << r.out;
    return json::parse(r.out).at("error");
}

TEST(EngineCommands, UsageAndMissingFilesSayWhatIsWrong) {
    TempDir home;
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"render", "--station", "jazz", "--seconds", "3", "--out", (home / "x.wav").string()},
         "orvane model export"},
        {{"render", "--station", "nope", "--seconds", "3", "--out", (home / "x.wav").string()}, "No such station"},
        {{"render", "--station", "../config/stations/jazz", "--seconds", "3", "--out", "x.wav"}, "No such station"},
        {{"render", "--station", "jazz", "--seconds", "0", "--out", "x.wav"}, "--seconds"},
        {{"render", "--station", "jazz", "--seconds", "2", "--out", "x.wav", "--model", "huge"}, "--model"},
        {{"render", "--station", "jazz", "--seconds", "2", "--out", "x.wav", "--mlxfn", "a.mlxfn"}, "--state"},
        {{"play", "--model", "base"}, "Model file not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        json error = errorOf(runOrvane(c.args, environment(home)));
        EXPECT_NE(error.at("description").get<std::string>().find(c.text), std::string::npos) << error;
    }
}

TEST(EngineCommands, RenderWritesTheRequestedSecondsWithoutUnderruns) {
    ReferenceModel model = referenceModel();
    if (!model.present()) GTEST_SKIP() << "the build exported no reference model";
    TempDir home;
    fs::path out = home / "jazz.wav";
    CommandResult r = runOrvane({"render", "--station", "jazz", "--seconds", "3", "--out", out.string(), "--mlxfn",
                                 model.mlxfn.string(), "--state", model.state.string(), "--manual",
                                 "late_night=1,nothing=1", "--no-harmony"},
                                environment(home));
    ASSERT_EQ(r.status, 0) << r.out;
    json result = json::parse(r.out);
    EXPECT_EQ(result.at("seconds"), 3);
    EXPECT_EQ(result.at("chunks"), 3);
    EXPECT_EQ(result.at("underrun_frames"), 0);
    EXPECT_GT(result.at("mean_chunk_ms").get<double>(), 0);
    EXPECT_GE(result.at("max_chunk_ms").get<double>(), result.at("mean_chunk_ms").get<double>());
    const json& status = result.at("status");
    EXPECT_EQ(status.at("ready"), true);
    EXPECT_EQ(status.at("error"), nullptr);
    EXPECT_EQ(status.at("station"), "jazz");
    EXPECT_EQ(status.at("mode"), "manual");
    EXPECT_EQ(status.at("model"), "mrt2_small");
    // Three seconds of 48 kHz stereo float32 behind a short header.
    std::uintmax_t size = fs::file_size(out);
    EXPECT_GE(size, 3u * 48000 * 8);
    EXPECT_LT(size, 3u * 48000 * 8 + 4096);
}

// Starts `orvane play` in the background and stops it with `signal` once it is playing.
TEST(EngineCommands, PlayStopsCleanlyOnASignal) {
    ReferenceModel model = referenceModel();
    if (!model.present()) GTEST_SKIP() << "the build exported no reference model";
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        TempDir home;
        std::vector<std::string> words = {ORVANE_EXECUTABLE,       "play",  "--station", "ambient", "--mlxfn",
                                          model.mlxfn.string(), "--state", model.state.string()};
        std::vector<std::string> env = environment(home);
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            std::string name = entry.substr(0, entry.find('='));
            if (name != "ORVANE_ROOT" && name != "MAGENTA_HOME" && name != "ORVANE_AUDIO_SINK") env.push_back(entry);
        }
        std::vector<char*> argv, envp;
        for (auto& w : words) argv.push_back(w.data());
        for (auto& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);

        fs::path errFile = home / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (home / "stdout.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);

        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (readFile(errFile).find("first 1.0s chunk") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // at least one status line
        kill(pid, signalNumber);
        int status = 0;
        pid_t done = 0;
        auto stopDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < stopDeadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (done == 0) kill(pid, SIGKILL), waitpid(pid, &status, 0);
        ASSERT_EQ(done, pid) << readFile(errFile);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(errFile);
        std::string log = readFile(errFile);
        EXPECT_NE(log.find("Ambient Drift \u00b7 "), std::string::npos) << log;
        EXPECT_NE(log.find(" ms per second \u00b7 "), std::string::npos) << log;
        json result = json::parse(readFile(home / "stdout.txt"));
        EXPECT_EQ(result.at("stopped"), true);
    }
}

// model render runs the engine's own session: whole seconds, one summary line per second.
TEST(EngineCommands, ModelRenderWritesWholeSecondsThroughTheEngine) {
    ReferenceModel model = referenceModel();
    if (!model.present()) GTEST_SKIP() << "the build exported no reference model";
    TempDir home;
    fs::path out = home / "jazz.wav";
    CommandResult r = runOrvane({"model", "render", "--model", "small", "--mlxfn", model.mlxfn.string(), "--state",
                                 model.state.string(), "--station", "jazz", "--seconds", "2.5", "--at", "14:00",
                                 "--drumless", "--out", out.string()},
                                environment(home));
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream lines(r.out);
    std::string line;
    int seconds = 0;
    while (std::getline(lines, line)) {
        json entry = json::parse(line);
        EXPECT_EQ(entry.at("t"), seconds++);
        EXPECT_FALSE(entry.at("summary").get<std::string>().empty());
    }
    EXPECT_EQ(seconds, 3);
    EXPECT_EQ(fs::file_size(out), 3u * 48'000 * 8 + 58);  // the float WAV header is 58 bytes
}

}  // namespace
}  // namespace orvane::test
