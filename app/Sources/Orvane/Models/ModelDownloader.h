#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Models/FileTransfer.h"
#include "Models/ModelManifest.h"
#include "Models/MoodModelID.h"
#include "Shell/Error.h"

namespace orvane {

class StagedFile;

// Fetches a model's two files from the model hub into its folder under `modelsRoot`, with a
// free-space check, progress reports and resumption file by file: a file already complete
// is kept, an unfinished one is fetched again from its beginning. One instance per process.
//
// Every file is checked before it gets its final name: against the hub's manifest (size and
// SHA-256, see ModelManifest) when the hub publishes one, else against the announced length,
// the presence size and the file's own tensor layout. A file already in place is kept only
// when it passes the same check. Downloads are written beside their destination, so the
// final rename is atomic and the free-space check covers them; a failure leaves nothing.
//
// Threads: `ensureDownloaded` blocks its caller for the whole run and performs the transfers
// on that thread, so call it off the main thread. `cancel` may be called from any thread.
class ModelDownloader {
public:
    struct ProgressUpdate {
        double fraction = 0;  // 0…1; kept within 0.01…0.99 while files transfer
        std::string message;
        // While files transfer: bytes of this run's files done and the total they add up to.
        std::int64_t bytesDone = 0;
        std::int64_t bytesTotal = 0;
    };
    // Called on the thread running `ensureDownloaded`. A user interface moves each update to
    // its own thread (a queued call); the callback must not throw and must not block for long.
    using ProgressCallback = std::function<void(const ProgressUpdate&)>;

    // Error codes of domain "ModelDownloader". An HTTP failure carries its status (100…599);
    // a transport failure carries the negated libcurl code (-28: time-out, -7: no connection).
    enum ErrorCode : int {
        cancelled = 1,           // `cancel()` stopped the run between two files
        notEnoughSpace = 2,
        invalidHub = 3,          // the hub address is not an http, https or file URL
        transferCancelled = 4,   // `cancel()` stopped a transfer in flight
        verificationFailed = 5,  // a file arrived but is not the one the hub describes
        tooLarge = 6,            // the hub sent more than the file can hold
        malformedManifest = 7,   // the hub's manifest cannot be read
    };

    struct Options {
        std::string hub;  // base address (scheme and host, or file:///folder); empty: `defaultHub()`
        // Free bytes at a folder; nullopt when unknown (the check is then skipped).
        // Empty: the file system's available space.
        std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)> availableBytes;
        std::filesystem::path temporaryFolder;  // empty: the model's own folder (recommended)
        std::chrono::seconds idleTimeout{60};
        std::chrono::seconds transferTimeout{3600};
        // While the hub's host cannot be reached (no network yet), try again every
        // `retryInterval` until the transfer time-out instead of failing at once.
        bool waitsForConnectivity = true;
        std::chrono::milliseconds retryInterval{5000};
    };

    explicit ModelDownloader(std::filesystem::path modelsRoot);
    ModelDownloader(std::filesystem::path modelsRoot, Options options);
    ModelDownloader(const ModelDownloader&) = delete;
    ModelDownloader& operator=(const ModelDownloader&) = delete;

    // "ORVANE_MODEL_HUB" from the environment when set and non-empty; else the installed model
    // cache (`installedModelCache`, filled by the package's maintainer scripts) when it holds
    // anything; else the build's default.
    static std::string defaultHub();
    static std::string defaultHub(const std::map<std::string, std::string>& environment,
                                  const std::optional<std::filesystem::path>& resourceDir);
    // Where an installation keeps the models it exports for every user: <prefix>/var/cache/
    // orvane/hub, the prefix being the folder two levels above the resource folder
    // (<prefix>/share/orvane); a prefix named usr keeps it beside itself (/usr: /var/cache/…).
    static std::filesystem::path installedModelCache(const std::filesystem::path& resourceDir);

    const std::filesystem::path& modelsRoot() const { return modelsRoot_; }
    const std::string& hub() const { return hub_; }
    std::filesystem::path modelFolder(MoodModelID model) const;
    std::filesystem::path mlxfnURL(MoodModelID model) const;
    std::filesystem::path stateURL(MoodModelID model) const;
    std::string remoteURL(MoodModelID model, const std::string& fileName) const;

    // Both files exist, the function file is above 100,000,000 bytes and the state file above
    // 1,000,000 bytes.
    bool isDownloaded(MoodModelID model) const;

    // Returns once both files are in place; throws orvane::Error on the first failure.
    void ensureDownloaded(MoodModelID model, const ProgressCallback& progress);

    // Ends the run in progress soon (about a second at most) with a cancellation error.
    void cancel();

    // Whether `error` is one of the two cancellation errors.
    static bool isCancellation(const Error& error);

    // The update for a transfer that has written `written` of `expected` bytes (-1: unknown)
    // after `completedPrior` bytes of earlier files, scaled to the nominal `totalExpected`.
    static ProgressUpdate transferProgress(const std::string& modelName, std::int64_t completedPrior,
                                           std::int64_t totalExpected, std::int64_t written, std::int64_t expected);

private:
    using Generation = std::uint64_t;

    Generation beginRun();
    void prepareFolder(MoodModelID model) const;
    void checkFreeSpace(MoodModelID model) const;
    void setRunFields(Generation run, MoodModelID model, const ProgressCallback& progress);
    std::optional<ModelManifest> fetchManifest(Generation run, MoodModelID model);
    bool isInPlace(MoodModelID model, const std::string& fileName, const std::optional<ModelManifest>& manifest) const;
    void fetchFile(Generation run, MoodModelID model, const std::string& fileName,
                   const std::optional<ModelManifest>& manifest);
    bool placeFromLocalHub(MoodModelID model, const std::string& fileName, const ModelManifest& manifest);
    void verify(MoodModelID model, const std::string& fileName, const std::filesystem::path& file,
                const std::optional<ModelManifest>& manifest) const;
    std::filesystem::path temporaryFolder(MoodModelID model) const;
    FileTransfer::Outcome downloadInto(Generation run, const std::string& url, StagedFile& temp,
                                       std::int64_t maxBytes, bool missingIsAnAnswer = false);
    bool shouldStop(Generation run);
    void throwIfStopped(Generation run);
    bool waitBeforeRetry(Generation run, std::chrono::steady_clock::time_point deadline);
    void addCompleted(Generation run, std::int64_t bytes);
    void reportDataWritten(Generation run, std::int64_t written, std::int64_t expected);
    void endRun(Generation run);

    std::filesystem::path modelsRoot_;
    std::string hub_;
    Options options_;

    // Run fields. Each run takes a new generation; a run whose generation is no longer the
    // current one has been superseded and must not touch the fields again.
    std::mutex mutex_;
    std::condition_variable wakeUp_;  // signalled by cancel(), ends a wait before a retry
    Generation generation_ = 0;
    bool cancelled_ = false;
    ProgressCallback onProgress_;
    std::int64_t completedPriorBytes_ = 0;
    std::int64_t totalExpectedBytes_ = 1;
    std::string currentModelName_;
    std::string lastMessage_;
};

}  // namespace orvane
