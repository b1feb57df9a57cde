/*
 * Runs the download command as a child process against a local HTTP server and judges it from
 * outside: by its exit status, the last JSON line of its standard output, and the files it leaves
 * on disk. The fixture publishes a manifest and two model files whose sizes agree, and its
 * environment points the child at that server and at folders inside a temporary directory. A test
 * that needs a failure replaces a route before it starts the child, since the child may ask for
 * the file at once. The interrupt and kill tests also wait until the server has seen the request,
 * so that the signal lands during a transfer.
 */
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "Support/ModelHub.h"
#include "Models/MoodModelID.h"
#include "Support/ChildProcess.h"
#include "Support/TestHttpServer.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TestHttpServer;
using Route = TestHttpServer::Route;
using namespace std::chrono_literals;

// The manifest and the served routes both take their sizes from here, so a plain run passes the
// size check. The expected text of the refused download spells out 1499999 and 1500000, so a
// change to stateSize must be made there too.
constexpr std::int64_t stateSize = 1'500'000;
constexpr std::int64_t mlxfnSize = 2'500'000;
const MoodModelID small = MoodModelID::small;

// A final newline adds no empty entry: "a\n" gives one line and empty text gives none, which lets
// a test count the lines printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Empty output gives a null value. The last argument turns parse exceptions off, so a line that is
// not JSON gives a discarded value instead of throwing here.
nlohmann::json lastJson(const std::string& output) {
    auto all = lines(output);
    return all.empty() ? nlohmann::json() : nlohmann::json::parse(all.back(), nullptr, false);
}

class DownloadCommandTest : public ::testing::Test {
protected:
    DownloadCommandTest() {
        // The tests call fs::is_empty on this folder, which throws if it does not exist.
        fs::create_directories(tempFolder);
        server.setRoute(remote(ModelManifest::fileName),
                        Route::content(test::patternManifest(dir / "published", small, stateSize, mlxfnSize)));
        server.setRoute(remote(small.stateFileName()), Route::serve(stateSize));
        server.setRoute(remote(small.mlxfnFileName()), Route::serve(mlxfnSize));
    }

    static std::string remote(const std::string& file) { return std::string("/").append(small.remotePath(file)); }
    // The hub address goes in through the environment, so tests that pass no --hub still reach the
    // local server.
    std::vector<std::string> environment() const {
        return {"MAGENTA_HOME=" + home.string(), "TMPDIR=" + tempFolder.string(), "ORVANE_MODEL_HUB=" + server.baseURL()};
    }
    fs::path modelFile(const std::string& name) const { return home / "magenta-rt-v3/models/mrt2_small" / name; }

    // With the error code passed in, a folder that does not exist gives an empty list instead of
    // an exception. An empty result therefore means either no folder or nothing in it.
    std::vector<fs::path> modelFolderEntries() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(modelFile("").parent_path(), ec)) out.push_back(entry.path().filename());
        return out;
    }

    // Must stay ahead of home and tempFolder, whose initialisers use it; members are initialised
    // in the order they are declared.
    test::TempDir dir;
    fs::path home = dir / "home";
    fs::path tempFolder = dir / "tmp";
    TestHttpServer server;
};

TEST_F(DownloadCommandTest, PrintsPlainProgressLinesOnStandardErrorAndTheResultAlone) {
    // Standard output carries only the result, so a program can parse it.
    test::ChildProcess child({"download", "--model", "small"}, environment(), dir / "out.txt", dir / "err.txt");
    const int status = child.wait(std::chrono::seconds(120));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::readFile(dir / "err.txt");
    test::CommandResult result{0, test::readFile(dir / "out.txt")};
    EXPECT_EQ(lines(result.out).size(), 1u) << result.out;
    auto out = lines(test::readFile(dir / "err.txt"));
    // Three lines at least, so that out[1] can be read and is neither the first nor the last line.
    ASSERT_GE(out.size(), 3u) << test::readFile(dir / "err.txt");
    EXPECT_EQ(out.front(), "  1%  Connecting to HuggingFace…");
    EXPECT_NE(out[1].find("MB/s  Downloading Small model ("), std::string::npos) << out[1];
    EXPECT_EQ(out.back(), "100%  Starting audio engine…");
    nlohmann::json json = lastJson(result.out);
    EXPECT_EQ(json["model"], "mrt2_small");
    EXPECT_EQ(json["hub"], server.baseURL());
    EXPECT_EQ(json["mlxfn"], modelFile("mrt2_small.mlxfn").string());
    EXPECT_EQ(fs::file_size(modelFile("mrt2_small.mlxfn")), static_cast<std::uintmax_t>(mlxfnSize));
    EXPECT_EQ(fs::file_size(modelFile("mrt2_small_state.safetensors")), static_cast<std::uintmax_t>(stateSize));
}

TEST_F(DownloadCommandTest, FailuresExitWithTheErrorDescription) {
    // Only the first case gets as far as this route; the others are refused for their arguments.
    server.setRoute(remote(small.stateFileName()), Route::answer(404));
    struct Case {
        std::vector<std::string> args;
        const char* domain;
        const char* description;
    };
    const Case cases[] = {
        {{"download", "--model", "small"}, "ModelDownloader", "Download failed (HTTP 404)"},
        {{"download", "--model", "large"}, "Usage", "Unknown model “large” (expected small or base)"},
        {{"download", "--model", "small", "--hub", "ftp://127.0.0.1"}, "Usage",
         "--hub takes an http, https or file URL: ftp://127.0.0.1"},
        {{"download"}, "Usage", "Missing option --model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        auto result = test::runOrvane(c.args, environment());
        // A mistake in the arguments exits with 2, a download that fails with 1.
        EXPECT_EQ(result.status, std::string(c.domain) == "Usage" ? 2 : 1);
        nlohmann::json json = lastJson(result.out);
        EXPECT_EQ(json["error"]["domain"], c.domain) << result.out;
        EXPECT_EQ(json["error"]["description"], c.description);
    }
    EXPECT_FALSE(fs::exists(modelFile("mrt2_small_state.safetensors")));
}

TEST_F(DownloadCommandTest, InterruptCancelsCleanly) {
    // The state file is still served whole, so the interrupt comes with one file finished and the
    // other under way.
    server.setRoute(remote(small.mlxfnFileName()), Route::stall(mlxfnSize, 500'000));
    fs::path output = dir / "out.txt";
    test::ChildProcess child({"download", "--model", "small", "--hub", server.baseURL()}, environment(), output);
    ASSERT_TRUE(server.waitForRequests(remote(small.mlxfnFileName()), 1, 30s));
    child.signal(SIGINT);
    int status = child.wait(30s);
    // A normal exit shows that the child handled SIGINT itself; left to the default action it
    // would count as ended by a signal.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    nlohmann::json json = lastJson(test::readFile(output));
    EXPECT_EQ(json["error"]["code"], 4) << test::readFile(output);
    EXPECT_EQ(json["error"]["description"], "The download was cancelled.");
    // Cancelling keeps the file that was already complete; only the unfinished one must leave no
    // trace.
    EXPECT_EQ(fs::file_size(modelFile("mrt2_small_state.safetensors")), static_cast<std::uintmax_t>(stateSize));
    EXPECT_FALSE(fs::exists(modelFile("mrt2_small.mlxfn")));
    EXPECT_EQ(modelFolderEntries(), std::vector<fs::path>{"mrt2_small_state.safetensors"}) << "a temporary file stayed";
    EXPECT_TRUE(fs::is_empty(tempFolder)) << "$TMPDIR is not used";
}

TEST_F(DownloadCommandTest, KilledDuringATransferLeavesNothingUnderTheFinalName) {
    // The stall is on the state file this time, and the folder is expected to be empty afterwards,
    // so no file may have been completed before the kill.
    server.setRoute(remote(small.stateFileName()), Route::stall(stateSize, 700'000));
    test::ChildProcess child({"download", "--model", "small"}, environment(), dir / "out.txt");
    ASSERT_TRUE(server.waitForRequests(remote(small.stateFileName()), 1, 30s));
    child.signal(SIGKILL);
    int status = child.wait(30s);
    // SIGKILL cannot be caught, so the child had no chance to clean up after itself.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // The download had no name yet: not even a temporary file outlives the process.
    EXPECT_TRUE(modelFolderEntries().empty()) << "the model folder holds " << modelFolderEntries().front();
    EXPECT_TRUE(fs::is_empty(tempFolder));
}

// Where the file system has no unnamed files (the preloaded shim refuses O_TMPFILE as such a
// file system does), the download goes into a named temporary file beside the model: a
// refused download must remove it as the unnamed one vanishes by itself.
TEST_F(DownloadCommandTest, ARefusedDownloadLeavesNothingWithOrWithoutUnnamedFiles) {
    struct Case {
        const char* name;
        Route stateRoute;
        const char* description;
    };
    const Case cases[] = {
        {"one byte short of the manifest", Route::serve(stateSize - 1),
         "“mrt2_small_state.safetensors” has 1499999 bytes where the hub’s manifest says 1500000"},
        {"an HTTP error", Route::answer(500), "Download failed (HTTP 500)"},
    };
    // Both failures run in both modes, four runs in all, and each must end with the same message
    // and empty folders.
    for (bool unnamedFiles : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (unnamedFiles ? ", unnamed files" : ", named files only"));
            server.setRoute(remote(small.stateFileName()), c.stateRoute);
            const fs::path shimLog = dir / "shim.log";
            // The log is the evidence that the shim was at work. One left by the previous case
            // would let the check below pass without it.
            fs::remove(shimLog);
            std::vector<std::string> env = environment();
            if (!unnamedFiles) {
                // ASan wants its runtime first among the libraries; the shim comes before it.
                const char* asan = std::getenv("ASAN_OPTIONS");
                // The inherited sanitizer options are kept and the extra one is added after a
                // colon, as setting the variable afresh would drop them.
                env.insert(env.end(), {std::string("LD_PRELOAD=") + ORVANE_NO_UNNAMED_FILES_SHIM,
                                       "ORVANE_SHIM_LOG=" + shimLog.string(),
                                       std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"});
            }
            auto result = test::runOrvane({"download", "--model", "small"}, env);
            EXPECT_EQ(result.status, 1);
            const std::string description = lastJson(result.out)["error"]["description"].get<std::string>();
            // A search rather than an equality, so the description may carry more text around the
            // expected part.
            EXPECT_NE(description.find(c.description), std::string::npos) << result.out;
            EXPECT_EQ(fs::exists(shimLog), !unnamedFiles) << "the named fallback was not taken";
            // The message is built only when the check fails, and then the list has an entry, so
            // front() is not called on an empty vector.
            EXPECT_TRUE(modelFolderEntries().empty()) << "the model folder holds " << modelFolderEntries().front();
            EXPECT_TRUE(fs::is_empty(tempFolder));
        }
    }
}

}  // namespace
}  // namespace orvane
