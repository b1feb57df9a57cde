// Construction, start and stop, the worker thread and the generation session.
#include "Engine/NativeAudioEngine.h"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <numbers>
#include <random>
#include <span>
#include <utility>

#include "COrvaneMLX/orvane_mlx.h"
#include "Engine/EngineLog.h"
#include "Engine/SamplingParameters.h"
#include "Engine/StationHarmony.h"

namespace orvane {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs music generation as numbered jobs on one worker thread. start() queues a job under
// workerMutex_ and wakes workerLoop(), which hands it to runSession(); that loads the assets and
// the model, then loops over reload check, idle test, weight step and one chunk. generateChunk()
// copies what it needs from the shared state under lock_, runs the model frame by frame without a
// lock, and writes the finished second to the output ring. A change of station or mood therefore
// takes effect from a later chunk, never in the middle of one. Stopping is cooperative:
// stopCheck() is polled between steps, and a step already running is completed first.
constexpr std::size_t errorBufferSize = 512;

// `value` with `decimals` places, as printf's %.Nf writes it.
std::string fixed(double value, int decimals) {
    // snprintf cuts the text at 63 characters and always terminates it, so a huge value is
    // shortened and cannot overrun. Example: fixed(412.34, 1) gives "412.3".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// The steady clock keeps these durations right when the system time is changed.
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// 64 bits from the kernel's entropy pool: every session a stream of its own.
std::uint64_t freshSeed() {
    std::uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
        std::random_device device;  // getrandom is there since Linux 3.17; this is the fallback
        seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    return seed;
}

}  // namespace

// What lives for one session on the worker thread.
struct NativeAudioEngine::Session {
    std::uint64_t job = 0;
    orvane_mlx_engine* model = nullptr;
    std::vector<float> frame;
    std::vector<float> chunk;
    std::array<char, errorBufferSize> error{};
    MusicCoCaRVQ::Tokens tokens{};
    bool haveTokens = false;
    int refreshCounter = 0;
    std::uint64_t lastEpoch = 0;
    Clock::time_point lastReloadCheck = Clock::now();
    std::vector<float> fadeTail;  // the dropped audio a switch crossfades from
    std::uint64_t restarts = 0;   // station switches so far, each a stream of its own

    // Every return from runSession() releases the model here, on the worker thread. Pass a Session
    // by reference: a copy would destroy the same model a second time.
    ~Session() { orvane_mlx_destroy(model); }
    std::string errorText() const { return std::string(error.data()); }
};

// What one chunk reads from the engine in one critical section.
struct NativeAudioEngine::ChunkInputs {
    // Shared ownership keeps both assets alive for the whole chunk after lock_ is released.
    std::shared_ptr<const StationEmbeddingStore> store;
    std::shared_ptr<const MusicCoCaRVQ> rvq;
    MoodModelID modelID = MoodModelID::small;
    bool guideEnabled = true;
    bool automatic = true;
    // Empty when the last mood vector has no "energy" entry, which HarmonicConductor::pace() is
    // told as such; a missing warmth becomes 0.5 instead.
    std::optional<double> energy;
    double warmth = 0.5;
    std::uint64_t epoch = 0;
    double phase = 0;
    AnchorEmbeddingSource::Prompts prompts;  // the current station's, by anchor
    HarmonicConductor::StationProfile harmony{};
    std::map<std::string, double> anchorPaces;
};

NativeAudioEngine::NativeAudioEngine(fs::path stationsDir, fs::path rvqURL, fs::path embeddingsURL,
                                     const std::string& initialStationID, MoodModelID modelID,
                                     std::unique_ptr<AudioSink> sink)
    : stationsDir_(std::move(stationsDir)),
      rvqURL_(std::move(rvqURL)),
      embeddingsURL_(std::move(embeddingsURL)),
      output_(ringSeconds, duckGain, std::move(sink)),
      modelID_(modelID) {
    StationSpec::Scan scan = StationSpec::scanStations(stationsDir_);
    std::optional<fs::path> file = StationSpec::fileForStationID(stationsDir_, initialStationID);
    std::error_code ec;
    if (!file || !fs::exists(*file, ec)) file = stationsDir_ / "warm-analog.json";
    spec_ = loadFirstGoodStation(*file, scan);
    allStations_ = std::move(scan.stations);
    stationProblems_ = std::move(scan.problems);

    specMtime_ = fileMtime(spec_.path);
    params_ = spec_.defaults;
    rampSeconds_ = spec_.rampSeconds;
    auto drift = spec_.defaults.find("drift_period_seconds");
    driftPeriodSeconds_ = drift != spec_.defaults.end() ? drift->second : defaultDriftPeriodSeconds;

    std::map<std::string, double> neutral;
    for (const std::string& d : spec_.dimensions) neutral[d] = 0.5;
    StationSpec::Blend blend = spec_.evaluate(neutral, std::chrono::system_clock::now());
    currentWeights_ = targetWeights_ = blend.weights;
    mergeParams(blend.params);
}

StationSpec NativeAudioEngine::loadFirstGoodStation(const fs::path& wanted, const StationSpec::Scan& scan) {
    try {
        return StationSpec::load(wanted);
    } catch (const std::exception&) {
        // One broken file does not silence the radio: the next station that loads (in list
        // order, after the wanted file's place) plays; with none, the wanted file's error.
        const std::string name = wanted.filename().string();
        std::vector<fs::path> order;
        for (const fs::path& f : scan.files) if (f.filename().string() > name) order.push_back(f);
        for (const fs::path& f : scan.files) if (f.filename().string() < name) order.push_back(f);
        for (const fs::path& f : order) {
            try {
                StationSpec spec = StationSpec::load(f);
                logLine("playing " + spec.stationID + " instead: " + name + " does not load");
                return spec;
            } catch (const std::exception&) {
                // changed since the scan: try the next
            }
        }
        throw;
    }
}

NativeAudioEngine::~NativeAudioEngine() {
    {
        std::lock_guard guard(workerMutex_);
        shuttingDown_ = true;
        latestJob_ += 1;
        pendingJob_.reset();
    }
    workerCond_.notify_all();
    if (worker_.joinable()) worker_.join();
    output_.stop();
}

void NativeAudioEngine::start(MoodModelID modelID, const fs::path& mlxfnURL, const fs::path& stateURL) {
    {
        std::lock_guard guard(lock_);
        modelID_ = modelID;
    }
    {
        std::lock_guard guard(workerMutex_);
        ready_ = false;
        errorMessage_.reset();
        pendingJob_ = Job{mlxfnURL, stateURL, ++latestJob_};
        changePending_ = true;
        if (!workerStarted_) {
            workerStarted_ = true;
            worker_ = std::thread([this] { workerLoop(); });
            // The worker runs at the default priority: generation keeps 10 s ahead, so it
            // needs no elevated scheduling class.
            pthread_setname_np(worker_.native_handle(), workerThreadName);
        }
    }
    workerCond_.notify_all();
}

void NativeAudioEngine::stop() {
    {
        std::lock_guard guard(workerMutex_);
        latestJob_ += 1;
        pendingJob_.reset();
        ready_ = false;
        changePending_ = true;
        if (!workerStarted_) return;  // nothing ever ran: the output never started
        outputStopPending_ = true;
    }
    workerCond_.notify_all();
}

// A ready session goes on until a little audio is queued for the fade to glide over (a
// sink paced by generation has none of its own), then ends; the worker then lets the output
// fade and stops it. A session still loading has played nothing and ends at once.
bool NativeAudioEngine::fadeOutAndStop(std::chrono::milliseconds timeout) {
    output_.beginFadeOut();
    {
        std::lock_guard guard(workerMutex_);
        pendingJob_.reset();
        if (!ready_) latestJob_ += 1;
        ready_ = false;
        changePending_ = true;
        if (!workerStarted_) return true;  // nothing ever ran: the output never started
        outputStopPending_ = true;
        fadeBeforeOutputStop_ = true;
    }
    workerCond_.notify_all();
    return waitUntilStopped(timeout);
}

bool NativeAudioEngine::stopFadePending() const {
    std::lock_guard guard(workerMutex_);
    return fadeBeforeOutputStop_;
}

bool NativeAudioEngine::waitUntilStopped(std::chrono::milliseconds timeout) const {
    std::unique_lock guard(workerMutex_);
    return workerCond_.wait_for(guard, timeout,
                                [this] { return !pendingJob_ && !sessionRunning_ && !outputStopPending_; });
}

void NativeAudioEngine::setPaused(bool paused) {
    {
        std::lock_guard guard(lock_);
        paused_ = paused;
    }
    output_.setPaused(paused);
    {
        std::lock_guard guard(workerMutex_);
        wakeRequested_ = true;
        changePending_ = true;
    }
    workerCond_.notify_all();
}

void NativeAudioEngine::setChangeHandler(std::function<void()> handler) {
    std::lock_guard guard(handlerMutex_);
    changeHandler_ = std::move(handler);
}

void NativeAudioEngine::announceChange() {
    {
        std::lock_guard guard(workerMutex_);
        changePending_ = true;
    }
    workerCond_.notify_all();
}

void NativeAudioEngine::requestSwitch(Switch kind) {
    {
        std::lock_guard guard(workerMutex_);
        switchRequested_ = std::max(switchRequested_, kind);
    }
    workerCond_.notify_all();
}

NativeAudioEngine::Switch NativeAudioEngine::takeSwitchRequest() {
    std::lock_guard guard(workerMutex_);
    return std::exchange(switchRequested_, Switch::none);
}

// Worker: calls the change handler once for everything announced since the last call.
void NativeAudioEngine::deliverChange() {
    {
        std::lock_guard guard(workerMutex_);
        if (!std::exchange(changePending_, false)) return;
    }
    std::lock_guard guard(handlerMutex_);
    if (changeHandler_) changeHandler_();
}

void NativeAudioEngine::workerLoop() {
    for (;;) {
        std::optional<Job> job;
        bool stopOutput = false;
        bool fadeFirst = false;
        {
            std::unique_lock guard(workerMutex_);
            workerCond_.wait(guard, [this] {
                return pendingJob_.has_value() || outputStopPending_ || changePending_ || shuttingDown_;
            });
            if (shuttingDown_) return;
            job = std::exchange(pendingJob_, std::nullopt);
            stopOutput = outputStopPending_ || job.has_value();
            const bool fadeForStop = std::exchange(fadeBeforeOutputStop_, false) && !job;
            if (fadeForStop) latestJob_ += 1;  // the session that ended for the fade is over
            // A new model replacing the one playing fades out over what is queued, not a cut.
            fadeFirst = fadeForStop || job.has_value();
            sessionRunning_ = job.has_value();
        }
        // The ring is written only on this thread, so once it is reset here nothing of the
        // ended session can reach the next one.
        if (stopOutput) {
            if (fadeFirst) {
                output_.fadeOutAndStop(stopFadeTimeout);
            } else {
                output_.stop();
            }
            std::lock_guard guard(workerMutex_);
            outputStopPending_ = false;
        }
        if (job) runSession(*job);
        {
            std::lock_guard guard(workerMutex_);
            sessionRunning_ = false;
        }
        workerCond_.notify_all();
        deliverChange();
    }
}

bool NativeAudioEngine::isSessionActive() const {
    std::lock_guard guard(workerMutex_);
    return pendingJob_.has_value() || sessionRunning_;
}

// Also true once a quitting fade has all the audio it needs: a chunk in progress is dropped.
bool NativeAudioEngine::stopCheck(std::uint64_t jobNumber) {
    std::lock_guard guard(workerMutex_);
    return shuttingDown_ || jobNumber != latestJob_ || (fadeBeforeOutputStop_ && fadeHasAudio());
}

bool NativeAudioEngine::fadeHasAudio() const {
    return output_.rendersOnlySilence() || output_.ring().bufferedSeconds() >= stopFadeReserveSeconds;
}

void NativeAudioEngine::failSession(const std::string& logText, const std::string& statusText,
                                    std::uint64_t jobNumber) {
    if (!logText.empty()) logLine(logText);
    {
        std::lock_guard guard(workerMutex_);
        // A session that a newer start or a stop replaced must not overwrite the newer status.
        if (jobNumber != latestJob_) return;
        errorMessage_ = statusText;
        changePending_ = true;
    }
    deliverChange();
}

// Ready is set in the same critical section that checks the session is still the latest,
// so a stop or start can never be followed by a stale ready.
bool NativeAudioEngine::markReady(std::uint64_t jobNumber) {
    {
        std::lock_guard guard(workerMutex_);
        if (shuttingDown_ || jobNumber != latestJob_) return false;
        ready_ = true;
        errorMessage_.reset();
        changePending_ = true;
    }
    deliverChange();
    return true;
}

// Worker: the figures of a new session start from zero.
void NativeAudioEngine::beginSession() {
    std::lock_guard guard(lock_);
    lastChunkMs_ = 0;
    startedAt_ = Clock::now();
    stats_ = {};
}

// Reads both files outside lock_ and stores the two pointers together at the end, so a load that
// throws stores neither. Later sessions reuse them. Only the worker calls this, so two loads
// cannot race.
void NativeAudioEngine::loadAssets() {
    std::shared_ptr<const MusicCoCaRVQ> rvq;
    std::shared_ptr<const StationEmbeddingStore> store;
    {
        std::lock_guard guard(lock_);
        rvq = rvq_;
        store = embeddingsStore_;
    }
    if (!rvq) rvq = std::make_shared<const MusicCoCaRVQ>(MusicCoCaRVQ::load(rvqURL_));
    if (!store) store = std::make_shared<const StationEmbeddingStore>(StationEmbeddingStore::load(embeddingsURL_));
    std::lock_guard guard(lock_);
    rvq_ = rvq;
    embeddingsStore_ = store;
}

// Whatever escapes a session (an allocation that failed, a throwing observer) ends it in the
// error state, with the worker ready for the next start, instead of ending the process.
void NativeAudioEngine::runSession(const Job& job) {
    std::string reason;
    try {
        playSession(job);
        return;
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "an unknown error";
    }
    const std::string message = "Generation stopped by an unexpected error: " + reason;
    failSession(message, message, job.number);
}

void NativeAudioEngine::playSession(const Job& job) {
    Session session;
    session.job = job.number;
    if (stopCheck(job.number)) return;
    beginSession();
    try {
        output_.start();
    } catch (const Error& e) {
        failSession("", "Audio output error: " + e.description(), job.number);
        return;
    }

    try {
        loadAssets();
    } catch (const std::exception& e) {
        const Error* error = dynamic_cast<const Error*>(&e);
        std::string message = "Failed to load audio assets: " + (error ? error->description() : std::string(e.what()));
        failSession(message, message, job.number);
        return;
    }

    const std::string modelName = job.mlxfn.filename().string();
    logLine("loading " + modelName + "...");
    Clock::time_point t0 = Clock::now();
    session.model = orvane_mlx_create(job.mlxfn.c_str(), job.state.c_str(), warmupSteps, session.error.data(),
                                      session.error.size());
    if (session.model == nullptr) {
        std::string message = "Failed to load MLX model: " + session.errorText();
        failSession(message, message, job.number);
        return;
    }
    logLine("ready in " + fixed(secondsSince(t0), 2) + "s (" + modelName + ")");

    std::uint64_t seed;
    bool seeded;
    {
        std::lock_guard guard(lock_);
        seeded = seed_.has_value();
        seed = seed_.value_or(freshSeed());
        sessionSeed_ = seed;
    }
    if (orvane_mlx_seed(session.model, seed, session.error.data(), session.error.size()) != 0) {
        std::string message = "Failed to seed the model: " + session.errorText();
        failSession(message, message, job.number);
        return;
    }
    // A given seed also fixes the first key; otherwise the conductor keeps its own.
    if (seeded) {
        conductor_.resetInKey(static_cast<int>((seed >> 32) % 4));
    } else {
        conductor_.reset();
    }
    session.frame.assign(floatsPerFrame, 0.0f);
    session.chunk.assign(floatsPerChunk, 0.0f);
    session.fadeTail.assign(2 * static_cast<std::size_t>(switchFadeSeconds * sampleRate), 0.0f);
    session.lastReloadCheck = Clock::now();
    takeSwitchRequest();  // nothing queued yet: the first chunk needs no crossfade

    bool ready = false;
    for (;;) {
        if (stopFadePending() && (shouldIdle() || fadeHasAudio())) return;
        if (Clock::now() - session.lastReloadCheck >= reloadInterval) {
            session.lastReloadCheck = Clock::now();
            checkStationFileReload();
        }
        const Switch switching = takeSwitchRequest();
        const bool idle = switching == Switch::none && shouldIdle();
        if (!idle) {
            ChunkPlan plan = advanceWeightsAndSnapshot();
            if (!plan.weights.empty() && !generateChunk(session, plan, switching)) return;
        }
        // Ready once the first chunk is queued for playback (or, paused, once there is
        // nothing to wait for): until the new model is heard the status says it loads.
        if (!ready) {
            if (!markReady(job.number)) return;
            ready = true;
        }
        if (idle) waitForWork(session);
        if (stopCheck(job.number)) return;
        deliverChange();
    }
}

bool NativeAudioEngine::shouldIdle() {
    bool paused;
    bool limitReached;
    {
        std::lock_guard guard(lock_);
        paused = paused_;
        // With a limit of 30, the session idles once 30 chunks are counted but stays active; a
        // limit of 0 idles from the beginning.
        limitReached = generationLimit_ && stats_.chunks >= *generationLimit_;
    }
    // The level is tested before a whole second is added, so the buffer peaks just under 11 s,
    // well inside the 20 s ring.
    return paused || limitReached || output_.ring().bufferedSeconds() >= bufferTargetSeconds;
}

void NativeAudioEngine::waitForWork(const Session& session) {
    bool waitForEvent;
    {
        std::lock_guard guard(lock_);
        waitForEvent = paused_ || (generationLimit_ && stats_.chunks >= *generationLimit_);
    }
    std::unique_lock guard(workerMutex_);
    auto due = [&] {
        return std::exchange(wakeRequested_, false) || switchRequested_ != Switch::none || changePending_ ||
               shuttingDown_ || fadeBeforeOutputStop_ || session.job != latestJob_;
    };
    if (waitForEvent) {
        // Paused or done: nothing to do until someone calls, so no timed wake-ups at all.
        workerCond_.wait(guard, due);
        return;
    }
    // Playing with the buffer full: back once playback has taken a whole chunk below the
    // target, or for the next check of the station file. Waking at the target itself would
    // find the ring a few frames above it, again and again, until the device pulled.
    const double aheadSeconds = output_.ring().bufferedSeconds() - (bufferTargetSeconds - chunkSeconds);
    auto wake = std::min(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(std::max(aheadSeconds, 0.0))),
                         session.lastReloadCheck + reloadInterval);
    workerCond_.wait_until(guard, wake, due);
}

NativeAudioEngine::ChunkInputs NativeAudioEngine::readChunkInputs(const ChunkPlan& plan) {
    ChunkInputs in;
    std::lock_guard guard(lock_);
    in.store = embeddingsStore_;
    in.rvq = rvq_;
    in.modelID = modelID_;
    in.guideEnabled = harmonicGuideEnabled_;
    in.automatic = mode_ == "auto";
    if (auto it = lastVector_.find("energy"); it != lastVector_.end()) in.energy = it->second;
    auto warmth = lastVector_.find("warmth");
    in.warmth = warmth != lastVector_.end() ? warmth->second : 0.5;
    in.epoch = conditioningEpoch_;
    in.phase = driftPhase_;
    in.prompts = AnchorEmbeddingSource::stationPrompts(spec_);
    in.harmony = stationHarmonyProfile(spec_);
    in.anchorPaces = stationAnchorPaces(spec_);
    if (plan.driftPeriodSeconds > 0) {
        double next = driftPhase_ + 1.0 / plan.driftPeriodSeconds;
        driftPhase_ = next - std::floor(next);
    }
    return in;
}

void NativeAudioEngine::refreshStyleTokens(Session& session, const ChunkInputs& in, const ChunkPlan& plan) {
    bool due = !session.haveTokens || in.epoch != session.lastEpoch || session.refreshCounter > 3;
    if (!due) {
        ++session.refreshCounter;
        return;
    }
    // Stored variants where the store holds the anchor's prompt, otherwise encoded from it.
    const std::optional<double> phase = plan.driftPeriodSeconds > 0 ? std::optional(in.phase) : std::nullopt;
    // Nothing to blend (no anchor with an embedding and a weight) gives the tokens of 768 zeros.
    const std::optional<Embedding> style =
        anchorEmbeddings_.styleBlend(*in.store, plan.stationID, in.prompts, plan.weights, phase);
    session.tokens = in.rvq->tokenize(style.value_or(Embedding(MusicCoCaRVQ::dimension, 0.0f)));
    session.haveTokens = true;
    session.refreshCounter = 1;
    session.lastEpoch = in.epoch;
}

// Another station starts the model over from its initial state, with a seed of its own drawn
// from the session's (so a seeded session repeats its switches too): the model keeps no
// glide, voice or tail of the old station's, and the new one starts as a stream starts.
bool NativeAudioEngine::restartModel(Session& session) {
    std::uint64_t seed;
    {
        std::lock_guard guard(lock_);
        seed = sessionSeed_ + 0x9E3779B97F4A7C15ULL * ++session.restarts;
    }
    if (orvane_mlx_restart(session.model, seed, session.error.data(), session.error.size()) == 0) return true;
    std::string message = "Failed to restart the model: " + session.errorText();
    failSession(message, message, session.job);
    return false;
}

bool NativeAudioEngine::generateChunk(Session& session, const ChunkPlan& plan, Switch switching) {
    ChunkInputs in = readChunkInputs(plan);
    if (!in.store || !in.rvq) return false;
    if (switching == Switch::station && !restartModel(session)) return false;
    refreshStyleTokens(session, in, plan);

    const SamplingParameters sampling = SamplingParameters::from(plan.params, in.modelID == MoodModelID::small);
    const double pace = HarmonicConductor::pace(plan.weights, in.energy, in.automatic, in.anchorPaces);
    {
        std::lock_guard guard(lock_);
        activePace_ = pace;
    }

    Clock::time_point t1 = Clock::now();
    FrameGuidance g;  // the last frame's guidance names the harmony of this second
    for (std::size_t k = 0; k < framesPerChunk; ++k) {
        if (stopCheck(session.job)) return false;  // the partial chunk never reaches the ring
        const std::int32_t* notes = nullptr;
        SamplingParameters::Guidance guidance = sampling.unguided();
        if (in.guideEnabled) {
            g = conductor_.nextFrame(plan.stationID, in.harmony, pace, in.warmth);
            notes = g.notes.data();
            guidance = sampling.guided(g.noteStrength, g.styleCeiling);
        }
        int32_t status = orvane_mlx_generate_frame(
            session.model, session.tokens.data(), sampling.maskedTailLevels, notes, sampling.drumless ? 1 : 0,
            sampling.temperature, sampling.topK, guidance.style, guidance.notes, guidance.drums, session.frame.data(),
            session.error.data(), session.error.size());
        if (status != 0) {
            std::string message = session.errorText();
            failSession("generation failed: " + message, "Generation failed: " + message, session.job);
            return false;
        }
        std::copy(session.frame.begin(), session.frame.end(), session.chunk.begin() + k * floatsPerFrame);
    }

    const double ms = secondsSince(t1) * 1000;
    std::optional<HarmonySummary> summary;
    if (in.guideEnabled) summary = HarmonySummary{g.summary, g.chordSeconds};
    conditioner_.processInPlace(session.chunk, sampleRate, pace);
    // A superseded session's chunk never reaches the ring.
    if (stopCheck(session.job)) return false;
    writeChunk(session, switching != Switch::none);

    double previous;
    std::uint64_t number;
    {
        std::lock_guard guard(lock_);
        previous = lastChunkMs_;
        lastChunkMs_ = ms;
        if (summary) {
            harmonySummary_ = std::move(summary);
            harmonyFreed_ = false;
        }
        number = stats_.chunks;
        stats_.chunks += 1;
        stats_.totalChunkMs += ms;
        stats_.maxChunkMs = std::max(stats_.maxChunkMs, ms);
    }
    if (previous == 0) {
        logLine("first 1.0s chunk generated in " + fixed(ms, 1) + " ms (buffer " +
                fixed(output_.ring().bufferedSeconds(), 1) + "s)");
    }
    ChunkObserver observer;
    {
        std::lock_guard guard(workerMutex_);
        observer = chunkObserver_;
    }
    if (observer) observer(number, in.guideEnabled ? g.summary : std::string());
    return true;
}

// Worker: queues the chunk. After an explicit change the queue is cut to switchKeepSeconds
// ahead of playback and the new chunk fades in over the dropped audio (equal power: the two
// streams are unrelated), so the change is heard within a second and the seam never clicks.
void NativeAudioEngine::writeChunk(Session& session, bool switching) {
    StereoRingBuffer& ring = output_.ring();
    if (switching) {
        const auto keep = static_cast<int64_t>(switchKeepSeconds * sampleRate);
        const std::size_t frames = ring.truncateAhead(keep, session.fadeTail);
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = (static_cast<double>(i) + 0.5) / static_cast<double>(frames) * (std::numbers::pi / 2);
            const auto fadeOut = static_cast<float>(std::cos(t));
            const auto fadeIn = static_cast<float>(std::sin(t));
            for (std::size_t c = 0; c < 2; ++c) {
                float& sample = session.chunk[2 * i + c];
                sample = session.fadeTail[2 * i + c] * fadeOut + sample * fadeIn;
            }
        }
    }
    ring.write(session.chunk);
}

}  // namespace orvane
