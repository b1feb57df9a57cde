#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "Support/ModelHub.h"
#include "Models/LocalHubLink.h"
#include "Models/ModelDownloader.h"
#include "Support/TestHttpServer.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TestHttpServer;
using Route = TestHttpServer::Route;
using Update = ModelDownloader::ProgressUpdate;
using namespace std::chrono_literals;

// Small bodies keep the tests quick, and together they make 4,000,000 bytes, the "4 MB" of the
// progress messages. The function file stays below the 100,000,000 bytes the presence check asks
// for, so a model installed from these bodies is checked against the manifest again on the next
// run.
constexpr std::int64_t stateSize = 1'500'000;
constexpr std::int64_t mlxfnSize = 2'500'000;

// Collects the updates of one run; they arrive on the run's thread.
struct Recorder {
    // Guards the list while a run is going. The tests read updates directly, without the lock, so
    // they must first wait for the run to end.
    std::mutex mutex;
    std::vector<Update> updates;
    // Called with the mutex held, so a hook must not call messages(): std::mutex is not recursive
    // and the run's thread would block on itself.
    std::function<void(const Update&)> onUpdate;

    // The returned function keeps a pointer to this Recorder, which must therefore outlive the run
    // it is passed to.
    ModelDownloader::ProgressCallback callback() {
        return [this](const Update& u) {
            std::lock_guard lock(mutex);
            updates.push_back(u);
            if (onUpdate) onUpdate(u);
        };
    }
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const Update& u : updates) out.push_back(u.message);
        return out;
    }
};

// Extending an empty file gives it the wanted length with zero bytes as content, without writing
// them out. That is enough where size alone decides, and it is sure to fail a comparison with the
// pattern bodies.
void makeSparseFile(const fs::path& path, std::int64_t size) {
    fs::create_directories(path.parent_path());
    test::writeFile(path, "");
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
}

// Returns bare names, not full paths. The error_code overload turns a folder that can't be opened
// into an empty list, so an empty result does not tell an empty folder from a missing one.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path().filename());
    return out;
}

class ModelDownloaderTest : public ::testing::Test {
protected:
    // Creates the temporary folder but not modelsRoot, so that a test can tell whether a run got
    // as far as creating the model's folder.
    ModelDownloaderTest() { fs::create_directories(tempFolder); }

    ModelDownloader::Options options() {
        ModelDownloader::Options o;
        o.hub = server.baseURL();
        o.temporaryFolder = tempFolder;
        // A fixed 10 GB keeps the free space check independent of the machine the tests run on;
        // FreeSpaceCheck replaces it.
        o.availableBytes = [](const fs::path&) { return std::optional<std::uintmax_t>(10'000'000'000); };
        // Both limits are far longer than a local transfer takes, so they end a hanging test
        // without disturbing a working one.
        o.idleTimeout = 20s;
        o.transferTimeout = 120s;
        return o;
    }

    // Server routes begin with a slash, while remotePath gives a relative path that the folder hub
    // tests can append to a directory.
    static std::string remote(MoodModelID model, const std::string& file) {
        return std::string("/").append(model.remotePath(file));
    }

    // The route maker is a parameter so that the same two bodies can be served in another way,
    // such as without a length. The manifest stays the same, since it describes the content and
    // not the way it is sent.
    void serveSmall(Route (*route)(std::int64_t) = Route::serve) {
        serveManifest();
        server.setRoute(remote(small, small.stateFileName()), route(stateSize));
        server.setRoute(remote(small, small.mlxfnFileName()), route(mlxfnSize));
    }

    // The manifest of the pattern bodies the routes serve.
    const std::string& manifest() {
        // Built on first use and kept for the rest of the test, with the empty string meaning "not
        // built yet". Tests that need no manifest skip the work.
        if (manifest_.empty()) manifest_ = test::patternManifest(dir / "published", small, stateSize, mlxfnSize);
        return manifest_;
    }
    void serveManifest() {
        server.setRoute(remote(small, ModelManifest::fileName), Route::content(manifest(), "application/json"));
    }

    // Runs and returns the error thrown; fails the test when the run succeeds.
    static Error runFailing(ModelDownloader& downloader, MoodModelID model, Recorder& recorder) {
        try {
            downloader.ensureDownloaded(model, recorder.callback());
        } catch (const Error& e) {
            return e;
        }
        // ADD_FAILURE records the failure and goes on, where FAIL would not compile because it
        // returns without a value.
        ADD_FAILURE() << "the run succeeded";
        // A placeholder whose domain and code match none of the expected errors, so the caller's
        // own checks fail too.
        return Error("none", 0, "");
    }

    // The ASSERT leaves just this helper; the calling test goes on with its next check.
    void expectServedContent(const fs::path& path, std::int64_t size) {
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), size);
        // Compared inside EXPECT_TRUE so that a mismatch prints the path and not megabytes of
        // content.
        EXPECT_TRUE(test::readFile(path) == TestHttpServer::pattern(size)) << "content differs: " << path;
    }

    const MoodModelID small = MoodModelID::small;
    // Members are initialized in the order they are declared, so dir must stand before the paths
    // built from it, and modelsRoot before smallFolder.
    test::TempDir dir;
    fs::path modelsRoot = dir / "models";
    fs::path tempFolder = dir / "tmp";
    fs::path smallFolder = modelsRoot / "mrt2_small";
    TestHttpServer server;

private:
    std::string manifest_;
};

TEST_F(ModelDownloaderTest, FullDownloadReportsTheProgressSequence) {
    serveSmall();
    ModelDownloader downloader(modelsRoot, options());
    Recorder recorder;
    downloader.ensureDownloaded(small, recorder.callback());

    expectServedContent(downloader.stateURL(small), stateSize);
    expectServedContent(downloader.mlxfnURL(small), mlxfnSize);
    EXPECT_TRUE(filesIn(tempFolder).empty());
    // Two entries mean the manifest is not kept beside the model and no temporary name is left.
    EXPECT_EQ(filesIn(smallFolder).size(), 2u);
    // Installed files are readable by everyone, not left with the temporary file's 0600.
    for (const fs::path& file : {downloader.stateURL(small), downloader.mlxfnURL(small)}) {
        // The mask 07777 drops the file type bits but keeps set-user-ID, set-group-ID and sticky,
        // so none of those may be set either.
        struct stat info{};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << file;
    }

    const auto& u = recorder.updates;
    // With four updates, index 1 and index size - 2 are different entries, so the first and the
    // last transfer update can both be checked below.
    ASSERT_GE(u.size(), 4u);
    EXPECT_EQ(u.front().fraction, 0.01);
    EXPECT_EQ(u.front().message, "Connecting to HuggingFace…");
    EXPECT_EQ(u.back().fraction, 1.0);
    EXPECT_EQ(u.back().message, "Starting audio engine…");
    const std::regex pattern("Downloading Small model \\((\\d+) / (\\d+) MB\\)…");
    // Starts below zero so that a first update of 0 MB passes. Equal values are allowed because
    // many updates fall within the same megabyte.
    long lastDone = -1;
    // Skips the first and the last update, which carry their own messages; all those between must
    // be transfer updates.
    for (std::size_t i = 1; i + 1 < u.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(u[i].message, m, pattern)) << u[i].message;
        long done = std::stol(m[1]);
        EXPECT_GE(done, lastDone);
        // The total is the size expected for the whole model, not the sum of the served lengths,
        // so it stays at 464 MB though the bodies hold 4 MB.
        EXPECT_EQ(std::stol(m[2]), 464);
        EXPECT_GE(u[i].fraction, 0.01);
        EXPECT_LE(u[i].fraction, 0.99);
        lastDone = done;
    }
    EXPECT_EQ(u[1].message, "Downloading Small model (0 / 464 MB)…");
    EXPECT_EQ(u[u.size() - 2].message, "Downloading Small model (4 / 464 MB)…");
    // The count runs over both files: 1,500,000 + 2,500,000 = 4,000,000.
    EXPECT_EQ(u[u.size() - 2].bytesDone, stateSize + mlxfnSize);
}

TEST_F(ModelDownloaderTest, PresenceNeedsBothFilesAboveTheirThresholds) {
    struct Case {
        std::int64_t mlxfn;  // -1: missing
        std::int64_t state;
        bool present;
    };
    // Both limits are exclusive: 100,000,000 bytes of function file or 1,000,000 bytes of state
    // are still too few, and one byte more is enough.
    const Case cases[] = {
        {100'000'001, 1'000'001, true},  {100'000'000, 1'000'001, false}, {100'000'001, 1'000'000, false},
        {-1, 1'000'001, false},          {100'000'001, -1, false},
    };
    ModelDownloader downloader(modelsRoot, options());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mlxfn) + " / " + std::to_string(c.state));
        // Without this, a file from the case before would stand in for one that should be missing.
        fs::remove_all(smallFolder);
        if (c.mlxfn >= 0) makeSparseFile(downloader.mlxfnURL(small), c.mlxfn);
        if (c.state >= 0) makeSparseFile(downloader.stateURL(small), c.state);
        EXPECT_EQ(downloader.isDownloaded(small), c.present);
    }
}

TEST_F(ModelDownloaderTest, PresentModelIsReadyWithoutARequest) {
    serveSmall();
    ModelDownloader downloader(modelsRoot, options());
    // Each file is one byte above its limit and filled with zeros, so it is the size that makes
    // the model count as present here, not the content.
    makeSparseFile(downloader.mlxfnURL(small), 100'000'001);
    makeSparseFile(downloader.stateURL(small), 1'000'001);
    Recorder recorder;
    downloader.ensureDownloaded(small, recorder.callback());
    ASSERT_EQ(recorder.updates.size(), 1u);
    EXPECT_EQ(recorder.updates[0].fraction, 1.0);
    EXPECT_EQ(recorder.updates[0].message, "Ready");
    // Not even the manifest is asked for, so a model that is in place can be used without a
    // network.
    EXPECT_EQ(server.requestCount(), 0);
}

// A file already under its final name is kept only when it is the one the manifest
// describes; anything else (a partial file of an older run, a damaged copy) is fetched again.
TEST_F(ModelDownloaderTest, FilesInPlaceAreKeptOnlyWhenTheyMatchTheManifest) {
    struct Case {
        const char* name;
        // Puts the files of the case in place before the run; the folder is empty when it is
        // called.
        std::function<void(const fs::path& state, const fs::path& mlxfn)> prepare;
        // Which of the two files the run is expected to request from the server.
        bool fetchState, fetchMlxfn;
    };
    const auto pattern = [](const fs::path& p, std::int64_t size) { TestHttpServer::writePatternFile(p, size); };
    // In these cases the function file is missing or at most 50,000,000 bytes, below the presence
    // limit. Otherwise the run would end with "Ready" before it compared anything with the
    // manifest.
    const Case cases[] = {
        {"both match", [&](auto& s, auto& m) { pattern(s, stateSize); pattern(m, mlxfnSize); }, false, false},
        {"short state", [&](auto& s, auto& m) { pattern(s, 1'000'000); pattern(m, mlxfnSize); }, true, false},
        {"right size, other bytes",
         [&](auto& s, auto& m) {
             // The size agrees with the manifest, so the difference can be found only through the
             // digest.
             test::writeFile(s, std::string(static_cast<std::size_t>(stateSize), 'x'));
             pattern(m, mlxfnSize);
         },
         true, false},
        {"large but not the published file", [&](auto& s, auto& m) { pattern(s, stateSize); makeSparseFile(m, 50'000'000); },
         false, true},
        {"nothing", [](auto&, auto&) {}, true, true},
    };
    serveSmall();
    ModelDownloader downloader(modelsRoot, options());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(smallFolder);
        fs::create_directories(smallFolder);
        // The server counts over the whole test, so each case compares with the count taken just
        // before its run.
        int stateRequests = server.requestCount(remote(small, small.stateFileName()));
        int mlxfnRequests = server.requestCount(remote(small, small.mlxfnFileName()));
        c.prepare(downloader.stateURL(small), downloader.mlxfnURL(small));
        Recorder recorder;
        downloader.ensureDownloaded(small, recorder.callback());
        // The bool adds 1 when a request is expected and 0 when the file should be kept.
        EXPECT_EQ(server.requestCount(remote(small, small.stateFileName())), stateRequests + c.fetchState);
        EXPECT_EQ(server.requestCount(remote(small, small.mlxfnFileName())), mlxfnRequests + c.fetchMlxfn);
        expectServedContent(downloader.stateURL(small), stateSize);
        expectServedContent(downloader.mlxfnURL(small), mlxfnSize);
        // A kept file counts as done: the last update includes it.
        EXPECT_EQ(recorder.updates.back().message, "Starting audio engine…");
        if (c.fetchState || c.fetchMlxfn) {
            // With only the state fetched, the last transfer update stands at 1,500,000, because
            // the kept function file is reached after it. When the function file is fetched, the
            // count is 4,000,000 and includes the state, whether that was kept or fetched.
            const std::int64_t done = c.fetchMlxfn ? stateSize + mlxfnSize : stateSize;  // the state comes first
            EXPECT_EQ(recorder.updates[recorder.updates.size() - 2].bytesDone, done);
        }
    }
}

// What a hub or a network in between can get wrong, with and without a manifest: each case
// ends in a clear error and leaves no file under a final name and no temporary file.
TEST_F(ModelDownloaderTest, WrongBodiesAreRefusedBeforeTheyGetTheirFinalName) {
    const fs::path realState = test::binaryDir() / "models/mrt2_small/mrt2_small_state.safetensors";
    const fs::path realMlxfn = test::binaryDir() / "models/mrt2_small/mrt2_small.mlxfn";
    ASSERT_TRUE(fs::exists(realMlxfn)) << "the build exports the reference models";
    // Computed from the files that are served, so the "whole files" case must pass the size and
    // digest checks.
    const std::string realManifest =
        ModelManifest::describe({{small.stateFileName(), realState}, {small.mlxfnFileName(), realMlxfn}}).toJson();
    const std::string html = "<!DOCTYPE html><html><body><h1>Sign in to continue</h1></body></html>\n";
    using Kind = Route::Kind;
    struct Case {
        const char* name;
        Route state, mlxfn;
        int code;               // 0: the download succeeds
        const char* mentions;   // part of the error's description
    };
    // The function file is cut at 74,000,000 and at 120,000,000 bytes, on either side of the
    // 100,000,000 limit of the presence check. The second would count as present if it got its
    // final name, so a later run would not notice the damage.
    const Case cases[] = {
        {"whole files", Route::fromFile(realState), Route::fromFile(realMlxfn), 0, ""},
        {"function file cut off without a length", Route::fromFile(realState),
         Route::fromFile(realMlxfn, Kind::noContentLength, 74'000'000), ModelDownloader::verificationFailed, "mrt2_small.mlxfn"},
        {"function file cut off above the presence size", Route::fromFile(realState),
         Route::fromFile(realMlxfn, Kind::noContentLength, 120'000'000), ModelDownloader::verificationFailed, "mrt2_small.mlxfn"},
        {"state with a short length", Route::shortLength(realState, 525'000), Route::fromFile(realMlxfn),
         ModelDownloader::verificationFailed, "mrt2_small_state.safetensors"},
        {"an HTML page answered 200", Route::content(html), Route::content(html), ModelDownloader::verificationFailed,
         "mrt2_small_state.safetensors"},
    };
    for (bool published : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (published ? ", with a manifest" : ", without a manifest"));
            fs::remove_all(smallFolder);
            if (published) {
                server.setRoute(remote(small, ModelManifest::fileName), Route::content(realManifest, "application/json"));
            } else {
                // A missing manifest is not an error: the run goes on and says in a progress
                // message that it checks sizes only.
                server.setRoute(remote(small, ModelManifest::fileName), Route::answer(404));
            }
            server.setRoute(remote(small, small.stateFileName()), c.state);
            server.setRoute(remote(small, small.mlxfnFileName()), c.mlxfn);
            ModelDownloader::Options o = options();
            // Temporary files then share the folder with the final ones, so one listing of
            // smallFolder shows leftovers of both kinds.
            o.temporaryFolder.clear();  // the model's own folder, as in use
            ModelDownloader downloader(modelsRoot, o);
            Recorder recorder;
            if (c.code == 0) {
                downloader.ensureDownloaded(small, recorder.callback());
                const std::string name = small.mlxfnFileName();
                // The entry is copied because the manifest it is found in is a temporary that ends
                // with this statement.
                const ModelManifest::Entry expected = *ModelManifest::parse(realManifest).find(name);
                // Describing the installed file computes its size and digest again, so two short
                // values are compared and not the whole content.
                const ModelManifest::Entry got = *ModelManifest::describe({{name, downloader.mlxfnURL(small)}}).find(name);
                EXPECT_EQ(got.size, expected.size);
                EXPECT_EQ(got.sha256, expected.sha256);
                EXPECT_EQ(filesIn(smallFolder).size(), 2u);
                const auto messages = recorder.messages();
                const bool noted = std::any_of(messages.begin(), messages.end(),
                                               [](const std::string& m) { return m.find("checking sizes only") != std::string::npos; });
                // The note must appear without a manifest and must be absent with one.
                EXPECT_EQ(noted, !published);
                continue;
            }
            Error e = runFailing(downloader, small, recorder);
            EXPECT_EQ(e.domain(), "ModelDownloader");
            EXPECT_EQ(e.code(), c.code) << e.description();
            EXPECT_NE(e.description().find(c.mentions), std::string::npos) << e.description();
            EXPECT_FALSE(fs::exists(downloader.mlxfnURL(small)));
            // The state is fetched first and may stay when the function file is the one refused.
            // Any other name is a leftover.
            for (const fs::path& f : filesIn(smallFolder)) {
                EXPECT_EQ(f, small.stateFileName()) << "left behind: " << f;
            }
        }
    }
}

TEST_F(ModelDownloaderTest, AnEndlessBodyStopsAtTheSizeTheManifestGives) {
    serveSmall();
    // Replaces the state route set by serveSmall. The answer gives no length, so the response
    // itself offers no limit, and the 1,500,000 bytes in the manifest are what ends the transfer.
    server.setRoute(remote(small, small.stateFileName()), Route::withoutLength(50'000'000'000));
    ModelDownloader::Options o = options();
    o.temporaryFolder.clear();
    ModelDownloader downloader(modelsRoot, o);
    Recorder recorder;
    Error e = runFailing(downloader, small, recorder);
    EXPECT_EQ(e.code(), ModelDownloader::tooLarge) << e.description();
    // The temporary files go to this folder too, so an empty listing covers the partial body as
    // well as the final name.
    EXPECT_TRUE(filesIn(smallFolder).empty());
    // Bytes beyond the manifest's size are not reported as progress either.
    EXPECT_LE(recorder.updates.back().bytesDone, stateSize);
}

TEST_F(ModelDownloaderTest, AMalformedManifestIsAnError) {
    serveSmall();
    // Text that is not JSON, a manifest without files, and one that lacks the state file and has a
    // digest of two digits. Unlike a manifest answered with 404, these end the run.
    for (const char* text : {"<html>not json</html>", R"({"files":{}})",
                             R"({"files":{"mrt2_small.mlxfn":{"size":1,"sha256":"00"}}})"}) {
        SCOPED_TRACE(text);
        server.setRoute(remote(small, ModelManifest::fileName), Route::content(text));
        ModelDownloader downloader(modelsRoot, options());
        Recorder recorder;
        Error e = runFailing(downloader, small, recorder);
        EXPECT_EQ(e.code(), ModelDownloader::malformedManifest) << e.description();
        // The state would be the first file fetched, so its absence shows that nothing was
        // installed on the strength of an unusable manifest.
        EXPECT_FALSE(fs::exists(downloader.stateURL(small)));
    }
}

TEST_F(ModelDownloaderTest, HttpErrorStatusFailsAndKeepsEarlierFiles) {
    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        fs::remove_all(smallFolder);
        // The manifest and the state are served properly, so the status under test can come only
        // from the second file.
        serveManifest();
        server.setRoute(remote(small, small.stateFileName()), Route::serve(stateSize));
        server.setRoute(remote(small, small.mlxfnFileName()), Route::answer(status));
        ModelDownloader downloader(modelsRoot, options());
        Recorder recorder;
        Error e = runFailing(downloader, small, recorder);
        EXPECT_EQ(e.domain(), "ModelDownloader");
        // The HTTP status itself is the error code.
        EXPECT_EQ(e.code(), status);
        EXPECT_EQ(e.description(), "Download failed (HTTP " + std::to_string(status) + ")");
        // A finished file is kept when a later one fails, so the next run has less to fetch.
        expectServedContent(downloader.stateURL(small), stateSize);
        EXPECT_FALSE(fs::exists(downloader.mlxfnURL(small)));
        EXPECT_TRUE(filesIn(tempFolder).empty());
    }
}

TEST(ModelDownloaderProgress, TransferUpdates) {
    struct Case {
        // prior counts the bytes of files already done and written those of the current file;
        // expected is the current file's announced size, -1 when unknown.
        std::int64_t prior, totalExpected, written, expected;
        double fraction;
        const char* message;
    };
    // The total is the largest of totalExpected, prior + written and prior + expected. With
    // 400,000,000 done and 100,000,000 written it grows from 463,673,660 to 500,000,000; the
    // quotient is then 1 and is held at 0.99, which leaves 1.0 to the end of the run.
    const Case cases[] = {
        {0, 463'673'660, 0, -1, 0.01, "Downloading Small model (0 / 464 MB)…"},
        {0, 463'673'660, 231'836'830, 300'000'000, 0.5, "Downloading Small model (232 / 464 MB)…"},
        // An unknown or too small expectation never shrinks the total; arrivals beyond it grow it.
        {400'000'000, 463'673'660, 100'000'000, -1, 0.99, "Downloading Small model (500 / 500 MB)…"},
        {400'000'000, 463'673'660, 100'000'000, 10, 0.99, "Downloading Small model (500 / 500 MB)…"},
        {0, 463'673'660, 600'000'000, 700'000'000, 600.0 / 700.0, "Downloading Small model (600 / 700 MB)…"},
        // Megabytes round half away from zero.
        {0, 10'000'000, 1'500'000, -1, 0.15, "Downloading Small model (2 / 10 MB)…"},
        {0, 10'000'000, 1'499'999, -1, 0.1499999, "Downloading Small model (1 / 10 MB)…"},
        // A total below 2 counts as 1; the fraction stays within 0.01…0.99.
        {0, 1, 0, 0, 0.01, "Downloading Small model (0 / 0 MB)…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Update u = ModelDownloader::transferProgress("Small model", c.prior, c.totalExpected, c.written, c.expected);
        // The fraction comes from a floating point division, so it is compared with a tolerance.
        EXPECT_NEAR(u.fraction, c.fraction, 1e-9);
        EXPECT_EQ(u.message, c.message);
    }
}

TEST_F(ModelDownloaderTest, UnknownSizeDownloadsWholeFiles) {
    // The server announces no length, so it is the manifest, not the response, that tells whether
    // a body is whole.
    serveSmall(Route::withoutLength);
    ModelDownloader downloader(modelsRoot, options());
    Recorder recorder;
    downloader.ensureDownloaded(small, recorder.callback());
    expectServedContent(downloader.stateURL(small), stateSize);
    expectServedContent(downloader.mlxfnURL(small), mlxfnSize);
    EXPECT_EQ(recorder.updates[recorder.updates.size() - 2].message, "Downloading Small model (4 / 464 MB)…");
}

TEST_F(ModelDownloaderTest, CancelDuringTheSecondFileKeepsTheFirst) {
    std::string mlxfnPath = remote(small, small.mlxfnFileName());
    serveManifest();
    server.setRoute(remote(small, small.stateFileName()), Route::serve(stateSize));
    // Sends 1,200,000 of the 2,500,000 bytes and then hangs, which holds the run inside the second
    // transfer until it is cancelled.
    server.setRoute(mlxfnPath, Route::stall(mlxfnSize, 1'200'000));
    ModelDownloader downloader(modelsRoot, options());
    Recorder recorder;
    std::promise<void> secondFileStarted;
    // A promise can be set just once and a second set_value would throw, hence the flag. The
    // comparison is strict because the finished first file already brings the count to stateSize;
    // one byte more proves that data of the second file has arrived.
    recorder.onUpdate = [&, signalled = false](const Update& u) mutable {
        if (!signalled && u.bytesDone > stateSize) {
            signalled = true;
            secondFileStarted.set_value();
        }
    };
    // Declared after the downloader and the recorder it refers to, so it is destroyed first. The
    // destructor of a std::async future waits for the run, which keeps both alive long enough even
    // if the next check leaves the test early.
    auto run = std::async(std::launch::async, [&] { return runFailing(downloader, small, recorder); });
    ASSERT_EQ(secondFileStarted.get_future().wait_for(30s), std::future_status::ready);
    downloader.cancel();
    Error e = run.get();
    // A cancel in the middle of a transfer gives this code, while one between steps gives
    // cancelled, as the next test shows.
    EXPECT_EQ(e.code(), ModelDownloader::transferCancelled);
    EXPECT_TRUE(ModelDownloader::isCancellation(e));
    expectServedContent(downloader.stateURL(small), stateSize);
    EXPECT_FALSE(fs::exists(downloader.mlxfnURL(small)));
    EXPECT_TRUE(filesIn(tempFolder).empty());

    // The same downloader is used again, so an earlier cancel must not carry over into a new run.
    server.setRoute(mlxfnPath, Route::serve(mlxfnSize));
    Recorder second;
    downloader.ensureDownloaded(small, second.callback());
    expectServedContent(downloader.mlxfnURL(small), mlxfnSize);
    // One request over both runs: the second found the state in place, matched it with the
    // manifest and kept it. The function file needed a second request.
    EXPECT_EQ(server.requestCount(remote(small, small.stateFileName())), 1);
    EXPECT_EQ(server.requestCount(mlxfnPath), 2);
}

TEST_F(ModelDownloaderTest, CancelBeforeTheFirstFileEndsWithTheRunCancellation) {
    serveSmall();
    ModelDownloader downloader(modelsRoot, options());
    Recorder recorder;
    // The first update arrives before any request. The hook runs on the run's own thread, so
    // cancel() has to return without waiting for the run to end, or it would wait for itself.
    recorder.onUpdate = [&](const Update&) { downloader.cancel(); };
    Error e = runFailing(downloader, small, recorder);
    EXPECT_EQ(e.domain(), "ModelDownloader");
    EXPECT_EQ(e.code(), ModelDownloader::cancelled);
    EXPECT_EQ(server.requestCount(), 0);
    // The next run starts afresh.
    Recorder again;
    // Uses a recorder without the hook, which would cancel this run as well.
    downloader.ensureDownloaded(small, again.callback());
    EXPECT_EQ(again.updates.back().message, "Starting audio engine…");
}

// An unresolvable host looks like a machine without network: the run waits to try again,
// and a cancel during that wait must end it as a cancellation, not as the lookup failure.
TEST_F(ModelDownloaderTest, CancelWhileWaitingForTheNetworkIsACancellation) {
    ModelDownloader::Options o = options();
    // The top-level domain "invalid" is reserved and does not resolve, so the lookup fails with or
    // without a network.
    o.hub = "http://orvane-offline.invalid";
    // Longer than the 30 seconds the test waits for the run, so the test can pass only if cancel()
    // breaks into the wait and does not let the interval run out.
    o.retryInterval = 60s;
    ModelDownloader downloader(modelsRoot, o);
    Recorder recorder;
    auto run = std::async(std::launch::async, [&] { return runFailing(downloader, small, recorder); });
    std::this_thread::sleep_for(1s);  // the first lookup fails at once; the run is then waiting
    downloader.cancel();
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
    Error e = run.get();
    EXPECT_TRUE(ModelDownloader::isCancellation(e)) << e.domain() << " " << e.code() << " " << e.description();
}

TEST_F(ModelDownloaderTest, ANewRunSupersedesAStalledOneWithoutSharingItsProgress) {
    const MoodModelID base = MoodModelID::base;
    std::string baseState = remote(base, base.stateFileName());
    // Sends 100,000 of 5,000,000 bytes and then hangs, so the first run is still busy when it is
    // cancelled.
    server.setRoute(baseState, Route::stall(5'000'000, 100'000));
    serveSmall();
    ModelDownloader downloader(modelsRoot, options());
    Recorder first;
    auto stalled = std::async(std::launch::async, [&] { return runFailing(downloader, base, first); });
    // Waits until the request has reached the server; an earlier cancel would stop the run before
    // its transfer and test something else.
    ASSERT_TRUE(server.waitForRequests(baseState, 1, 30s));

    downloader.cancel();
    Recorder second;
    // Starts without waiting for the cancelled run, so the two may overlap. Each must report to
    // its own callback and end with its own result.
    downloader.ensureDownloaded(small, second.callback());
    // Also makes it valid to read first.updates below, since that run has now ended.
    Error e = stalled.get();
    EXPECT_TRUE(ModelDownloader::isCancellation(e)) << e.description();
    for (const Update& u : second.updates) EXPECT_EQ(u.message.find("Base model"), std::string::npos) << u.message;
    for (const Update& u : first.updates) EXPECT_EQ(u.message.find("Small model"), std::string::npos) << u.message;
    EXPECT_EQ(second.updates.back().message, "Starting audio engine…");
    expectServedContent(downloader.mlxfnURL(small), mlxfnSize);
    EXPECT_FALSE(fs::exists(downloader.stateURL(base)));
}

TEST_F(ModelDownloaderTest, FreeSpaceCheck) {
    struct Case {
        // Empty means the free space could not be found out.
        std::optional<std::uintmax_t> available;
        bool passes;
    };
    // Exactly 700,000,000 bytes are enough, and an unknown amount does not stop the run.
    const Case cases[] = {{699'999'999, false}, {700'000'000, true}, {std::nullopt, true}};
    serveSmall();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.available ? std::to_string(*c.available) : "unknown");
        fs::remove_all(smallFolder);
        ModelDownloader::Options o = options();
        o.availableBytes = [&](const fs::path& folder) {
            // The space is asked for the folder the model goes to, not for the temporary folder.
            EXPECT_EQ(folder, smallFolder);
            return c.available;
        };
        ModelDownloader downloader(modelsRoot, o);
        Recorder recorder;
        int before = server.requestCount();
        if (c.passes) {
            downloader.ensureDownloaded(small, recorder.callback());
            EXPECT_EQ(server.requestCount(), before + 3);  // the manifest and the two files
            continue;
        }
        Error e = runFailing(downloader, small, recorder);
        EXPECT_EQ(e.code(), 2);
        // Free space is rounded down: 699,999,999 bytes read as 699 MB. Rounding to the nearest,
        // as the progress messages do, would give 700 and contradict the refusal.
        EXPECT_EQ(e.description(), "Not enough free disk space (699 MB free; need ~700 MB).");
        // The folder is made before the check, while the request and update counts below show that
        // the check comes before any traffic or progress.
        EXPECT_TRUE(fs::is_directory(smallFolder));
        EXPECT_EQ(server.requestCount(), before);
        EXPECT_TRUE(recorder.updates.empty());
    }
}

TEST_F(ModelDownloaderTest, FileHubServesAFolderInTheRemoteLayout) {
    fs::path hub = dir / "hub";
    TestHttpServer::writePatternFile(hub / small.remotePath(small.stateFileName()), stateSize);
    TestHttpServer::writePatternFile(hub / small.remotePath(small.mlxfnFileName()), mlxfnSize);
    test::writeFile(hub / small.remotePath(ModelManifest::fileName), manifest());
    ModelDownloader::Options o = options();
    // Ends in a slash, while the link tests further down give the folder without one; both forms
    // must lead to the same files.
    o.hub = "file://" + hub.string() + "/";
    ModelDownloader downloader(modelsRoot, o);
    Recorder recorder;
    downloader.ensureDownloaded(small, recorder.callback());
    expectServedContent(downloader.stateURL(small), stateSize);
    expectServedContent(downloader.mlxfnURL(small), mlxfnSize);
    EXPECT_EQ(recorder.updates.back().message, "Starting audio engine…");

    // A file missing from the hub folder is a transfer failure.
    fs::remove_all(smallFolder);
    fs::remove(hub / small.remotePath(small.mlxfnFileName()));
    Error e = runFailing(downloader, small, recorder);
    // Failed transfers have negative codes, which keeps them apart from HTTP statuses.
    EXPECT_LT(e.code(), 0);
    // rfind with position 0 tests whether the text begins with the prefix. An HTTP status gives
    // "Download failed (HTTP" in its place.
    EXPECT_EQ(e.description().rfind("Download failed: ", 0), 0u) << e.description();
    EXPECT_FALSE(fs::exists(downloader.mlxfnURL(small)));
}

// The installed hub folder is named by a file URL: a path with a space or a "%" in it must
// reach the same folder (unencoded, curl refused the space and read "%20" as a space).
TEST_F(ModelDownloaderTest, InstalledHubInAFolderWithSpacesAndPercentSigns) {
    // The third name holds a literal "%20". Its percent sign has to be encoded as "%25" in the
    // URL, or decoding would turn the name into "share literal".
    for (const char* name : {"share with spaces", "share 100%", "share%20literal"}) {
        SCOPED_TRACE(name);
        fs::remove_all(smallFolder);
        const fs::path prefix = dir / name;
        const fs::path share = prefix / "share/orvane";
        // The cache lies beside the share folder, under the same prefix; defaultHub must derive
        // this path from share alone.
        const fs::path hub = prefix / "var/cache/orvane/hub";
        TestHttpServer::writePatternFile(hub / small.remotePath(small.stateFileName()), stateSize);
        TestHttpServer::writePatternFile(hub / small.remotePath(small.mlxfnFileName()), mlxfnSize);
        test::writeFile(hub / small.remotePath(ModelManifest::fileName), manifest());
        ModelDownloader::Options o = options();
        // With the first argument empty, the hub is derived from the resources folder.
        o.hub = ModelDownloader::defaultHub({}, share);
        EXPECT_EQ(o.hub.find(' '), std::string::npos) << o.hub;
        ModelDownloader downloader(modelsRoot, o);
        Recorder recorder;
        downloader.ensureDownloaded(small, recorder.callback());
        expectServedContent(downloader.stateURL(small), stateSize);
        expectServedContent(downloader.mlxfnURL(small), mlxfnSize);
    }
}

TEST_F(ModelDownloaderTest, BrokenTransfersLeaveNothingUnderTheFinalName) {
    struct Case {
        const char* name;
        // Takes the announced size and the number of bytes sent before the transfer breaks.
        Route (*route)(std::int64_t, std::int64_t);
        std::chrono::seconds idle, total;
        int code;
    };
    // Both time limits are tested with the same stalled body: the limit under test is 2 seconds
    // and the other 120, so it is clear which one ended the run. The codes are curl's error
    // numbers with the sign changed, 28 for a timeout and 18 for a partial file.
    const Case cases[] = {
        {"stall", Route::stall, 2s, 120s, -28},          // no data for the idle time
        {"slow", Route::stall, 120s, 2s, -28},           // the whole transfer takes too long
        {"closed", Route::closeMidBody, 2s, 120s, -18},  // fewer bytes than announced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the state route is set, because each case already fails at the first file. It sends
        // 200,000 of 1,500,000 bytes.
        server.setRoute(remote(small, small.stateFileName()), c.route(stateSize, 200'000));
        ModelDownloader::Options o = options();
        o.idleTimeout = c.idle;
        o.transferTimeout = c.total;
        ModelDownloader downloader(modelsRoot, o);
        Recorder recorder;
        Error e = runFailing(downloader, small, recorder);
        EXPECT_EQ(e.domain(), "ModelDownloader");
        EXPECT_EQ(e.code(), c.code) << e.description();
        EXPECT_FALSE(fs::exists(downloader.stateURL(small)));
        EXPECT_TRUE(filesIn(tempFolder).empty());
    }
}

TEST_F(ModelDownloaderTest, RedirectsAreFollowedOnlyToHttp) {
    fs::path secret = dir / "secret.txt";
    // At 2,000,000 bytes the file is above the lower limit for a state file, so it would not be
    // refused as too small.
    test::writeFile(secret, std::string(2'000'000, 's'));
    serveManifest();
    server.setRoute("/elsewhere", Route::serve(stateSize));
    server.setRoute(remote(small, small.mlxfnFileName()), Route::serve(mlxfnSize));
    struct Case {
        std::string location;
        bool succeeds;
    };
    // Following the second redirect would let a server's answer pick a file on this machine and
    // have it installed as part of the model.
    const Case cases[] = {{server.baseURL() + "/elsewhere", true}, {"file://" + secret.string(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        fs::remove_all(smallFolder);
        server.setRoute(remote(small, small.stateFileName()), Route::redirect(c.location));
        ModelDownloader downloader(modelsRoot, options());
        Recorder recorder;
        if (c.succeeds) {
            downloader.ensureDownloaded(small, recorder.callback());
            expectServedContent(downloader.stateURL(small), stateSize);
        } else {
            Error e = runFailing(downloader, small, recorder);
            EXPECT_LT(e.code(), 0) << e.description();
            EXPECT_FALSE(fs::exists(downloader.stateURL(small)));
        }
    }
}

TEST_F(ModelDownloaderTest, HubMustBeAnHttpOrFileURL) {
    ModelDownloader::Options o = options();
    o.hub = "ftp://127.0.0.1/models";
    ModelDownloader downloader(modelsRoot, o);
    Recorder recorder;
    Error e = runFailing(downloader, small, recorder);
    EXPECT_EQ(e.code(), ModelDownloader::invalidHub);
    // The hub's scheme is checked before the model's folder is created.
    EXPECT_FALSE(fs::exists(smallFolder));
}

TEST_F(ModelDownloaderTest, MovesAcrossFileSystemsThroughACopyBesideTheDestination) {
    struct stat shm {}, here {};
    // Different device numbers mean different file systems. Where they are equal, or /dev/shm is
    // missing, the move would be a plain rename and the test would show nothing.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "no second file system for temporary files";
    }
    std::string shmTemp = "/dev/shm/orvane-test-XXXXXX";
    // mkdtemp writes the name it chose over the X characters, so it needs the string's own
    // writable buffer.
    ASSERT_NE(::mkdtemp(shmTemp.data()), nullptr);
    serveSmall();
    ModelDownloader::Options o = options();
    o.temporaryFolder = shmTemp;
    ModelDownloader downloader(modelsRoot, o);
    Recorder recorder;
    // Stands in for a leftover at the final name. It does not match the manifest, so it has to be
    // replaced by the new file.
    test::writeFile(downloader.stateURL(small), "old partial");
    downloader.ensureDownloaded(small, recorder.callback());
    expectServedContent(downloader.stateURL(small), stateSize);
    expectServedContent(downloader.mlxfnURL(small), mlxfnSize);
    // A rename can't cross file systems, so the file is first copied to a name in this folder. Two
    // entries show that this name is gone afterwards.
    EXPECT_EQ(filesIn(smallFolder).size(), 2u);
    EXPECT_TRUE(filesIn(shmTemp).empty());
    // This folder lies outside the fixture's temporary folder, so the test removes it itself.
    fs::remove_all(shmTemp);
}

// A hub folder on this machine lends its files instead of a second copy: on the same file
// system as hard links (the same inode), across file systems a hub the user named is copied.
TEST_F(ModelDownloaderTest, AFolderHubLendsItsFilesAsLinksOnTheSameFileSystem) {
    const fs::path hub = dir / "hub";
    TestHttpServer::writePatternFile(hub / small.remotePath(small.stateFileName()), stateSize);
    TestHttpServer::writePatternFile(hub / small.remotePath(small.mlxfnFileName()), mlxfnSize);
    test::writeFile(hub / small.remotePath(ModelManifest::fileName), manifest());
    ModelDownloader::Options o = options();
    o.hub = "file://" + hub.string();
    ModelDownloader downloader(modelsRoot, o);
    Recorder recorder;
    downloader.ensureDownloaded(small, recorder.callback());
    for (const std::string& file : small.files()) {
        struct stat lent {}, placed {};
        ASSERT_EQ(::stat((hub / small.remotePath(file)).c_str(), &lent), 0);
        // lstat does not follow links, so a symbolic link would show its own inode and fail the
        // comparison.
        ASSERT_EQ(::lstat((smallFolder / file).c_str(), &placed), 0);
        EXPECT_EQ(placed.st_ino, lent.st_ino) << file;
        // Inode numbers are unique only within one file system, so the device has to agree as
        // well.
        EXPECT_EQ(placed.st_dev, lent.st_dev) << file;
    }
    expectServedContent(downloader.mlxfnURL(small), mlxfnSize);
    EXPECT_EQ(filesIn(smallFolder).size(), 2u);  // no temporary names left beside them

    // A hub file that does not match the manifest is not lent: it is fetched and refused.
    fs::remove_all(smallFolder);
    // One byte shorter than the manifest says. The installed names were removed first, since they
    // shared their inodes with the hub's files.
    TestHttpServer::writePatternFile(hub / small.remotePath(small.stateFileName()), stateSize - 1);
    runFailing(downloader, small, recorder);
    EXPECT_FALSE(fs::exists(downloader.stateURL(small)));
}

TEST_F(ModelDownloaderTest, AUserHubOnAnotherFileSystemIsCopiedNotLinked) {
    struct stat shm {}, here {};
    ASSERT_EQ(::stat("/dev/shm", &shm), 0);
    ASSERT_EQ(::stat(dir.path().c_str(), &here), 0);
    ASSERT_NE(shm.st_dev, here.st_dev) << "/dev/shm is a file system of its own on every Linux machine";
    std::string shmRoot = "/dev/shm/orvane-test-XXXXXX";
    ASSERT_NE(::mkdtemp(shmRoot.data()), nullptr);
    const fs::path hub = dir / "hub";
    TestHttpServer::writePatternFile(hub / small.remotePath(small.stateFileName()), stateSize);
    TestHttpServer::writePatternFile(hub / small.remotePath(small.mlxfnFileName()), mlxfnSize);
    test::writeFile(hub / small.remotePath(ModelManifest::fileName), manifest());
    ModelDownloader::Options o = options();
    o.hub = "file://" + hub.string();
    // Temporary files then go beside the destination in /dev/shm, so the copy from the hub is the
    // one step that crosses file systems.
    o.temporaryFolder.clear();
    ModelDownloader downloader(fs::path(shmRoot) / "models", o);
    Recorder recorder;
    downloader.ensureDownloaded(small, recorder.callback());
    // symlink_status looks at the entry itself. Plain status would follow a symbolic link and
    // report a regular file even without a copy.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(downloader.mlxfnURL(small))));
    expectServedContent(downloader.mlxfnURL(small), mlxfnSize);
    expectServedContent(downloader.stateURL(small), stateSize);
    fs::remove_all(shmRoot);
}

TEST(ModelDownloaderLayout, TheInstalledModelCacheLiesInTheInstallationsVariableData) {
    // The trailing share/orvane is replaced by var/cache/orvane/hub, and a prefix ending in usr
    // loses that part as well: /usr/share/orvane gives /var/cache, while /opt/orvane/share/orvane
    // stays under /opt/orvane. A slash at the end makes no difference.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/share/orvane", "/var/cache/orvane/hub"},
        {"/usr/share/orvane/", "/var/cache/orvane/hub"},
        {"/srv/root/usr/share/orvane", "/srv/root/var/cache/orvane/hub"},
        {"/opt/orvane/share/orvane", "/opt/orvane/var/cache/orvane/hub"},
        {"/home/me/.local/share/orvane", "/home/me/.local/var/cache/orvane/hub"},
    };
    for (const auto& [resources, cache] : cases) {
        EXPECT_EQ(ModelDownloader::installedModelCache(resources), fs::path(cache)) << resources;
    }
}

TEST(LocalHubLink, FileURLsNameDecodedLocalPaths) {
    // Percent codes are decoded, so "%20" becomes a space and "%25" a percent sign. Anything that
    // is not a file URL gives no path, and the caller can tell that there is nothing local to
    // link.
    const std::pair<const char*, std::optional<fs::path>> cases[] = {
        {"file:///var/cache/orvane/hub/a.mlxfn", fs::path("/var/cache/orvane/hub/a.mlxfn")},
        {"file:///home/me/My%20Models/a%25b", fs::path("/home/me/My Models/a%b")},
        {"https://example.org/a.mlxfn", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& [url, path] : cases) EXPECT_EQ(LocalHubLink::localPath(url), path) << url;
}

// Across file systems neither a hard link nor (on tmpfs) a reflink can be made: only a
// symbolic link where the caller allows one, and otherwise nothing, with nothing left behind.
TEST(LocalHubLink, FallsBackToASymbolicLinkOnlyWhenAllowed) {
    // Holds the source on the ordinary temporary file system; the folder under /dev/shm below
    // supplies the second one.
    test::TempDir here;
    const fs::path source = here / "model.mlxfn";
    test::writeFile(source, "model bytes");
    std::string shmRoot = "/dev/shm/orvane-test-XXXXXX";
    ASSERT_NE(::mkdtemp(shmRoot.data()), nullptr);
    const fs::path elsewhere = fs::path(shmRoot) / "model.mlxfn";

    // The last argument says whether a symbolic link is allowed. Within one folder a hard link
    // works, so the answer does not depend on it.
    EXPECT_EQ(LocalHubLink::place(source, here / "same.mlxfn", false), LocalHubLink::Method::hardLink);
    // The same call across file systems has no method left and returns nothing; the empty folder
    // shows that the attempt left no name behind.
    EXPECT_EQ(LocalHubLink::place(source, elsewhere, false), std::nullopt);
    EXPECT_TRUE(filesIn(shmRoot).empty());
    EXPECT_EQ(LocalHubLink::place(source, elsewhere, true), LocalHubLink::Method::symbolicLink);
    // The link holds the source's full path, so it resolves from any folder but depends on the
    // source staying where it is.
    EXPECT_EQ(fs::read_symlink(elsewhere), source);
    EXPECT_EQ(test::readFile(elsewhere), "model bytes");
    // Just the link itself, with no helper name left beside it.
    EXPECT_EQ(filesIn(shmRoot).size(), 1u);
    fs::remove_all(shmRoot);
}

}  // namespace
}  // namespace orvane
