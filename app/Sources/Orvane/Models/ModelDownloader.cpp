/*
 * Brings a model's files into its folder, one after another on the calling thread, and throws on
 * the first failure. ensureDownloaded opens a run, reads the hub's manifest if there is one, keeps
 * each file that verify accepts and fetches the others by linking from a local hub or by transfer
 * into a staged file, which is verified before it is moved into place. The run fields are shared
 * with cancel and guarded by mutex_. Each run holds a generation number, and a run that finds a
 * newer one stops and leaves those fields alone.
 */
#include "Models/ModelDownloader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <curl/curl.h>

#include "COrvaneMLX/Runtime/Safetensors.h"
#include "Shell/StagedFile.h"
#include "Models/FileTransfer.h"
#include "Models/LocalHubLink.h"
#include "OrvaneBase/RegularFile.h"
#include "Shell/AppRuntime.h"
#include "Shell/BundleInfo.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t presentMlxfnBytes = 100'000'000;  // a function file above this counts as present
constexpr std::int64_t completeFileBytes = 1'000'000;    // any file above this is not fetched again

std::optional<std::int64_t> fileSize(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return static_cast<std::int64_t>(size);
}

// A file whose size cannot be read counts as not above, and so does one of exactly `bytes`.
bool isAbove(const fs::path& path, std::int64_t bytes) {
    auto size = fileSize(path);
    return size && *size > bytes;
}

std::string withoutTrailingSlashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

Error downloaderError(int code, const std::string& description) {
    return Error(ErrorDomain::modelDownloader, code, description);
}

Error cancellationError(int code) { return downloaderError(code, "The download was cancelled."); }

// Turns a failed outcome into the error the caller sees. HTTP statuses and this class's own codes
// stay positive and libcurl codes are negated, so 28 becomes -28 and the ranges do not meet.
// `completed` is listed only to keep the switch exhaustive: downloadInto returns such an outcome
// before it gets here.
Error transferError(const FileTransfer::Outcome& outcome, const fs::path& tempFile) {
    using Kind = FileTransfer::Outcome::Kind;
    switch (outcome.kind) {
    case Kind::httpError:
        return downloaderError(static_cast<int>(outcome.httpStatus),
                               "Download failed (HTTP " + std::to_string(outcome.httpStatus) + ")");
    case Kind::aborted:
        return cancellationError(ModelDownloader::transferCancelled);
    case Kind::writeFailed:
        return Error(ErrorDomain::fileSystem, outcome.code,
                     "Could not write “" + tempFile.string() + "”: " + std::strerror(outcome.code));
    case Kind::tooLarge:
        return downloaderError(ModelDownloader::tooLarge,
                               "Download failed: the hub sent more data than the file can hold; nothing was kept.");
    case Kind::transportError:
    case Kind::completed:
        break;
    }
    return downloaderError(-outcome.code, "Download failed: " + outcome.errorText);
}

std::optional<std::uintmax_t> fileSystemAvailableBytes(const fs::path& folder) {
    std::error_code ec;
    fs::space_info info = fs::space(folder, ec);
    // The standard library reports a value it cannot determine as -1 cast to unsigned. Taken
    // literally, that would look like an enormous amount of free space.
    if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return info.available;
}

}  // namespace

ModelDownloader::ModelDownloader(fs::path modelsRoot) : ModelDownloader(std::move(modelsRoot), Options()) {}

ModelDownloader::ModelDownloader(fs::path modelsRoot, Options options)
    : modelsRoot_(std::move(modelsRoot)), options_(std::move(options)) {
    hub_ = withoutTrailingSlashes(options_.hub.empty() ? defaultHub() : options_.hub);
    // Filled in once here, so checkFreeSpace can call it without testing for an empty function.
    if (!options_.availableBytes) options_.availableBytes = fileSystemAvailableBytes;
}

fs::path ModelDownloader::temporaryFolder(MoodModelID model) const {
    return options_.temporaryFolder.empty() ? modelFolder(model) : options_.temporaryFolder;
}

std::string ModelDownloader::defaultHub() {
    AppRuntime::Inputs in = AppRuntime::Inputs::current();
    return defaultHub(in.environment, in.resourceDir);
}

std::string ModelDownloader::defaultHub(const std::map<std::string, std::string>& environment,
                                        const std::optional<fs::path>& resourceDir) {
    auto fromEnvironment = environment.find("ORVANE_MODEL_HUB");
    if (fromEnvironment != environment.end() && !fromEnvironment->second.empty()) return fromEnvironment->second;
    if (resourceDir) {
        std::error_code ec;
        const fs::path installed = installedModelCache(*resourceDir);
        // An installed but empty cache folder is passed over, so the build's default is used
        // instead of a hub with nothing in it.
        if (fs::is_directory(installed, ec) && !fs::is_empty(installed, ec)) return FileTransfer::fileURL(installed);
    }
    return BundleInfo::main().value("OrvaneModelHub").value_or("");
}

// Works on the path's text alone and needs no folder to exist. /usr/share/orvane gives the prefix
// /usr and so /var/cache/orvane/hub, while /opt/app/share/orvane gives
// /opt/app/var/cache/orvane/hub.
fs::path ModelDownloader::installedModelCache(const fs::path& resourceDir) {
    fs::path resources = resourceDir.lexically_normal();
    // The first parent_path of "/usr/share/orvane/" removes only the final separator. Without this
    // line the prefix would come out as /usr/share.
    if (!resources.has_filename()) resources = resources.parent_path();  // a trailing separator
    const fs::path prefix = resources.parent_path().parent_path();
    // A /usr prefix keeps its variable data beside it, in /var (also inside a staged root).
    const fs::path localState = prefix.filename() == "usr" ? prefix.parent_path() / "var" : prefix / "var";
    return localState / "cache/orvane/hub";
}

fs::path ModelDownloader::modelFolder(MoodModelID model) const { return modelsRoot_ / model.rawValue(); }
fs::path ModelDownloader::mlxfnURL(MoodModelID model) const { return modelFolder(model) / model.mlxfnFileName(); }
fs::path ModelDownloader::stateURL(MoodModelID model) const { return modelFolder(model) / model.stateFileName(); }

std::string ModelDownloader::remoteURL(MoodModelID model, const std::string& fileName) const {
    return hub_ + "/" + model.remotePath(fileName);
}

bool ModelDownloader::isDownloaded(MoodModelID model) const {
    return isAbove(mlxfnURL(model), presentMlxfnBytes) && isAbove(stateURL(model), completeFileBytes);
}

bool ModelDownloader::isCancellation(const Error& error) {
    // The domain has to match as well, because the codes 1 and 4 are also valid errno values in
    // file system errors.
    return error.domain() == ErrorDomain::modelDownloader &&
           (error.code() == cancelled || error.code() == transferCancelled);
}

// With 400 MB done before, a nominal total of 500 MB and 100 of 200 MB written, the total grows to
// 600 MB, the text reads "500 / 600 MB" and the fraction is about 0.83. The nominal total is thus
// a lower bound that larger files push up, which keeps the bytes done from exceeding it.
ModelDownloader::ProgressUpdate ModelDownloader::transferProgress(const std::string& modelName,
                                                                  std::int64_t completedPrior,
                                                                  std::int64_t totalExpected, std::int64_t written,
                                                                  std::int64_t expected) {
    // An unknown length arrives as -1, and the bytes written so far then stand in for it.
    std::int64_t fileExpected = std::max(expected, written);
    std::int64_t done = completedPrior + written;
    std::int64_t total = std::max(totalExpected, completedPrior + fileExpected);
    long long doneMB = std::llround(static_cast<double>(done) / 1e6);
    long long totalMB = std::llround(static_cast<double>(total) / 1e6);
    // Guards against dividing by zero when nothing is expected and nothing has been written.
    double fraction = static_cast<double>(done) / static_cast<double>(total < 2 ? 1 : total);
    // The upper limit leaves 1.0 to ensureDownloaded, which reports it only once the files are in
    // place.
    return {std::clamp(fraction, 0.01, 0.99),
            "Downloading " + modelName + " (" + std::to_string(doneMB) + " / " + std::to_string(totalMB) + " MB)…",
            done, total};
}

// When both sizes already pass, this reports 1.0 and returns without starting a run or contacting
// the hub. Otherwise the order matters: the folder must exist before its free space can be asked
// for, and the manifest must be known before any file is judged.
void ModelDownloader::ensureDownloaded(MoodModelID model, const ProgressCallback& callback) {
    // An empty callback is replaced by one that does nothing, so the direct calls below need no
    // test.
    ProgressCallback progress = callback ? callback : [](const ProgressUpdate&) {};
    if (isDownloaded(model)) {
        progress({1.0, "Ready"});
        return;
    }
    Generation run = beginRun();
    // Runs endRun on return and on every throw, so the caller's callback is not kept beyond the
    // run.
    struct EndRun {
        ModelDownloader* self;
        Generation run;
        ~EndRun() { self->endRun(run); }
    } endRunGuard{this, run};

    if (!FileTransfer::isSupportedURL(hub_)) {
        throw downloaderError(invalidHub, "The model hub address “" + hub_ + "” is not an http, https or file URL.");
    }
    prepareFolder(model);
    checkFreeSpace(model);
    setRunFields(run, model, progress);
    progress({0.01, "Connecting to HuggingFace…"});
    throwIfStopped(run);
    // Fetched once per run, so both the files in place and the new ones are judged by the same
    // manifest.
    const std::optional<ModelManifest> manifest = fetchManifest(run, model);
    if (!manifest) progress({0.01, "Connecting to HuggingFace… (the hub publishes no checksums: checking sizes only)"});
    for (const std::string& fileName : model.files()) {
        throwIfStopped(run);
        fs::path destination = modelFolder(model) / fileName;
        if (!isInPlace(model, fileName, manifest)) fetchFile(run, model, fileName, manifest);
        // Files that were kept count too, so the next file's progress starts from everything
        // already in the folder.
        addCompleted(run, fileSize(destination).value_or(0));
    }
    progress({1.0, "Starting audio engine…"});
}

void ModelDownloader::cancel() {
    {
        // The flag changes under the mutex so that waitBeforeRetry cannot test it, miss the
        // notification and then sleep out its full interval.
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    wakeUp_.notify_all();
}

// Clears a cancel left from before, so cancel affects only a run that has already begun. The new
// generation stops an older run that is still going, even though its cancelled flag has just been
// reset.
ModelDownloader::Generation ModelDownloader::beginRun() {
    std::lock_guard lock(mutex_);
    cancelled_ = false;
    return ++generation_;
}

void ModelDownloader::prepareFolder(MoodModelID model) const {
    std::error_code ec;
    fs::create_directories(modelFolder(model), ec);
    if (ec) {
        throw Error(ErrorDomain::fileSystem, ec.value(),
                    "Could not create the folder “" + modelFolder(model).string() + "”: " + ec.message());
    }
}

void ModelDownloader::checkFreeSpace(MoodModelID model) const {
    std::optional<std::uintmax_t> available = options_.availableBytes(modelFolder(model));
    // An unknown amount lets the run go on. The check asks for the whole model's space even if one
    // of its files is already in place.
    if (!available || *available >= static_cast<std::uintmax_t>(model.requiredFreeBytes())) return;
    throw downloaderError(notEnoughSpace, "Not enough free disk space (" + std::to_string(*available / 1'000'000) +
                                              " MB free; need ~" + std::to_string(model.requiredFreeMegabytes()) +
                                              " MB).");
}

void ModelDownloader::setRunFields(Generation run, MoodModelID model, const ProgressCallback& progress) {
    std::lock_guard lock(mutex_);
    if (run != generation_) return;
    onProgress_ = progress;
    completedPriorBytes_ = 0;
    totalExpectedBytes_ = model.expectedTotalBytes();
    currentModelName_ = model.messageName();
    // Otherwise a first message equal to the last one of the previous run would be dropped by
    // reportDataWritten.
    lastMessage_.clear();
}

// The hub's manifest, or nothing when it publishes none (404, or no such file in a folder hub).
std::optional<ModelManifest> ModelDownloader::fetchManifest(Generation run, MoodModelID model) {
    StagedFile temp(temporaryFolder(model));
    const FileTransfer::Outcome outcome =
        downloadInto(run, remoteURL(model, ModelManifest::fileName), temp, ModelManifest::maxBytes, true);
    // Only a missing manifest gets here: with the last argument true, downloadInto returns either
    // a completed or a missing outcome and throws for the rest. A hub that fails in another way
    // therefore does not fall back to the weaker size check.
    if (outcome.kind != FileTransfer::Outcome::Kind::completed) return std::nullopt;
    temp.finish();
    ModelManifest manifest = ModelManifest::parse(readRegularFile(temp.readablePath(), ModelManifest::maxBytes));
    // Requiring an entry for each of the model's files here is what lets verify and fetchFile use
    // the result of find without a null test.
    for (const std::string& fileName : model.files()) {
        if (manifest.find(fileName) == nullptr) {
            throw downloaderError(malformedManifest, "The model hub’s manifest does not list “" + fileName + "”.");
        }
    }
    return manifest;
}

bool ModelDownloader::isInPlace(MoodModelID model, const std::string& fileName,
                                const std::optional<ModelManifest>& manifest) const {
    const fs::path file = modelFolder(model) / fileName;
    // An absent file is the ordinary case on a first run and is answered without going through an
    // exception.
    if (!fileSize(file)) return false;
    try {
        verify(model, fileName, file, manifest);
        return true;
    } catch (const Error&) {
        return false;  // damaged or from an older run: fetched again
    }
}

// Returns normally only if the file is acceptable, and throws otherwise. isInPlace and
// placeFromLocalHub turn that throw into false, while fetchFile lets it end the run.
void ModelDownloader::verify(MoodModelID model, const std::string& fileName, const fs::path& file,
                             const std::optional<ModelManifest>& manifest) const {
    // An unreadable size becomes -1, which no manifest entry can equal because parse rejects
    // negative sizes.
    const std::int64_t size = fileSize(file).value_or(-1);
    // Always throws, so the statements after a call to it run only when the check has passed.
    auto refuse = [&](const std::string& why) {
        throw downloaderError(verificationFailed, "Download failed: “" + fileName + "” " + why + "; nothing was kept.");
    };
    if (manifest) {
        const ModelManifest::Entry* entry = manifest->find(fileName);
        // Compared first because it costs almost nothing, whereas the checksum has to read the
        // whole file.
        if (size != entry->size) {
            refuse("has " + std::to_string(size) + " bytes where the hub’s manifest says " + std::to_string(entry->size));
        }
        if (ModelManifest::sha256Of(file) != entry->sha256) refuse("does not match the checksum in the hub’s manifest");
        return;
    }
    // Without a manifest: the presence size and a tensor layout that lies wholly inside the file.
    const std::int64_t minimum = fileName == model.mlxfnFileName() ? presentMlxfnBytes : completeFileBytes;
    // The limit itself is refused: a state file needs at least 1,000,001 bytes. A size of -1 is
    // shown as 0 in the message.
    if (size <= minimum) refuse("has only " + std::to_string(std::max<std::int64_t>(size, 0)) + " bytes, too few for the model");
    try {
        // The loaded result is discarded; only whether loading throws matters here.
        mlx::load_safetensors(file);
    } catch (const Error& e) {
        refuse("is not a complete model file (" + e.description() + ")");
    }
}

void ModelDownloader::fetchFile(Generation run, MoodModelID model, const std::string& fileName,
                                const std::optional<ModelManifest>& manifest) {
    // Linking needs a manifest, because without one there is no checksum to test the hub's file
    // against. If no link can be made, the ordinary transfer below takes over, which handles file
    // URLs as well.
    if (manifest && placeFromLocalHub(model, fileName, *manifest)) return;
    StagedFile temp(temporaryFolder(model), modelFolder(model) / fileName);
    // Never more than the manifest says, or than the free space the model asks for.
    const std::int64_t maxBytes = manifest ? manifest->find(fileName)->size : model.requiredFreeBytes();
    // The outcome can be ignored: without missingIsAnAnswer, anything but a completed transfer
    // throws. The check that follows must stay ahead of moveTo, since that is where the file gets
    // its final name.
    downloadInto(run, remoteURL(model, fileName), temp, maxBytes);
    temp.finish();
    verify(model, fileName, temp.readablePath(), manifest);
    // A file that arrived whole is put in place even when the run was cancelled meanwhile.
    temp.moveTo(modelFolder(model) / fileName);
}

// A hub folder on this machine whose file matches its manifest lends that file itself: linked
// into the models folder instead of copied (see LocalHubLink). The installed model cache may
// also lend it as a symbolic link, since the kernel refuses a user's hard link to root's file;
// a hub a user named is never linked that way, so removing it cannot break the models.
bool ModelDownloader::placeFromLocalHub(MoodModelID model, const std::string& fileName, const ModelManifest& manifest) {
    const std::optional<fs::path> source = LocalHubLink::localPath(remoteURL(model, fileName));
    if (!source) return false;
    try {
        // The check runs on the hub's own file before linking, since a link shares those bytes and
        // leaves no separate copy to check afterwards.
        verify(model, fileName, *source, manifest);
    } catch (const Error&) {
        return false;  // the transfer below reports what is wrong with it
    }
    std::optional<fs::path> cache;
    if (auto resourceDir = AppRuntime::Inputs::current().resourceDir) cache = installedModelCache(*resourceDir);
    // The slashes are removed on this side as well because hub_ lost its own in the constructor. A
    // mere difference in trailing slashes would otherwise rule out the symbolic link.
    const bool fromInstalledCache = cache && hub_ == withoutTrailingSlashes(FileTransfer::fileURL(*cache));
    return LocalHubLink::place(*source, modelFolder(model) / fileName, fromInstalledCache).has_value();
}

// Repeats the transfer while the host is unreachable and turns other failures into exceptions.
// With missingIsAnAnswer, a file the hub does not have is returned as an outcome instead, and no
// progress is reported.
FileTransfer::Outcome ModelDownloader::downloadInto(Generation run, const std::string& url, StagedFile& temp,
                                                    std::int64_t maxBytes, bool missingIsAnAnswer) {
    // Set once, before the loop, so all attempts and the waits between them share a single
    // time-out.
    auto deadline = std::chrono::steady_clock::now() + options_.transferTimeout;
    for (;;) {
        // Rounded up to whole seconds and kept at one or more: 0.3 seconds left gives a limit of
        // 1, not 0.
        auto remaining = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        FileTransfer::Limits limits{options_.idleTimeout, std::max(remaining, std::chrono::seconds(1)), maxBytes};
        // Only the model's own files move the progress.
        FileTransfer::Outcome outcome = FileTransfer::run(
            url, temp.fd(), limits,
            [&](std::int64_t w, std::int64_t e) {
                if (!missingIsAnAnswer) reportDataWritten(run, w, e);
            },
            [&] { return shouldStop(run); });
        if (outcome.kind == FileTransfer::Outcome::Kind::completed) return outcome;
        // A web hub answers 404 for a missing file, while libcurl reports a file URL it cannot
        // open with its own code.
        const bool missing = (outcome.kind == FileTransfer::Outcome::Kind::httpError && outcome.httpStatus == 404) ||
                             (outcome.kind == FileTransfer::Outcome::Kind::transportError &&
                              outcome.code == CURLE_FILE_COULDNT_READ_FILE);
        if (missingIsAnAnswer && missing) return outcome;
        if (options_.waitsForConnectivity && outcome.hostUnreachable()) {
            if (waitBeforeRetry(run, deadline)) continue;
            // A cancel that ends the wait is a cancellation, not the network failure before it.
            if (shouldStop(run)) throw cancellationError(transferCancelled);
        }
        throw transferError(outcome, temp.path());
    }
}

// Polled during transfers and between files. The generation test matters once a newer run has
// reset the cancelled flag: the older run still has to stop.
bool ModelDownloader::shouldStop(Generation run) {
    std::lock_guard lock(mutex_);
    return cancelled_ || run != generation_;
}

void ModelDownloader::throwIfStopped(Generation run) {
    if (shouldStop(run)) throw cancellationError(cancelled);
}

// True means try again; false means the run was stopped or the deadline has passed, and
// downloadInto tells the two apart. With an interval of 5 seconds and 3 seconds left, it waits 3
// and returns false. The mutex is released during the wait, so cancel can get in.
bool ModelDownloader::waitBeforeRetry(Generation run, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    auto until = std::min(deadline, std::chrono::steady_clock::now() + options_.retryInterval);
    bool stopped = wakeUp_.wait_until(lock, until, [&] { return cancelled_ || run != generation_; });
    return !stopped && std::chrono::steady_clock::now() < deadline;
}

void ModelDownloader::addCompleted(Generation run, std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    if (run == generation_) completedPriorBytes_ += bytes;
}

// Decides under the mutex whether an update is due, then calls a copy of the callback after
// releasing it. A callback that calls cancel would otherwise block on the mutex its own thread
// holds.
void ModelDownloader::reportDataWritten(Generation run, std::int64_t written, std::int64_t expected) {
    ProgressCallback callback;
    ProgressUpdate update;
    {
        std::lock_guard lock(mutex_);
        if (run != generation_ || !onProgress_) return;
        update = transferProgress(currentModelName_, completedPriorBytes_, totalExpectedBytes_, written, expected);
        // One update per change of the text (about one per megabyte) keeps a UI's queue short;
        // the end of a file of known size is always shown.
        if (update.message == lastMessage_ && written != expected) return;
        lastMessage_ = update.message;
        callback = onProgress_;
    }
    callback(update);
}

void ModelDownloader::endRun(Generation run) {
    std::lock_guard lock(mutex_);
    // A superseded run must not remove the callback that the newer run has installed.
    if (run == generation_) onProgress_ = nullptr;
}

}  // namespace orvane
