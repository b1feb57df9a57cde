#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioConditioner.h"
#include "Audio/AudioOutputEngine.h"
#include "Engine/AnchorEmbeddingSource.h"
#include "Engine/EngineStatus.h"
#include "Engine/MusicCoCaRVQ.h"
#include "Engine/StationEmbeddingStore.h"
#include "Harmony/HarmonicConductor.h"
#include "Models/MoodModelID.h"
#include "Stations/Station.h"
#include "Stations/StationSpec.h"

namespace orvane {

// The generation engine: owns the audio output, the conditioner, the harmonic conductor,
// the current station and its anchor weights, and one long-lived worker thread
// ("orvane-mlx-gen") that runs the music model one session per start. Each session turns
// the model into a continuous 48 kHz stereo stream, one second at a time, staying about
// 10 s ahead of playback.
//
// Threads: every public call may come from any thread (the controller's is the GUI thread)
// and returns at once, except setStation, which reads one small station file on the
// caller's thread. start, stop and a model switch only post work: the worker stops and
// starts the audio output, loads the model and generates; it alone writes and resets the
// playback ring, so no audio of an ended session survives a stop. The change handler is
// called on the worker whenever ready, the error, the station or paused change (after a
// model load in progress); it should only schedule work (it may call snapshot()). The worker sleeps on its condition variable
// while paused or with the buffer full. The destructor waits only for the model call in
// progress (one frame, or a model load), never for a session to drain.
//
// Locks: `lock_` guards the station, weights, parameters, flags and figures; `workerMutex_`
// guards the hand-over of work, ready and the error. The two are never held together, and
// no model call, file read or sleep happens while either is held.
class NativeAudioEngine {
public:
    using Weights = std::map<std::string, double>;
    using Params = std::map<std::string, double>;

    static constexpr double sampleRate = 48'000;
    static constexpr std::size_t framesPerChunk = 25;
    static constexpr std::size_t floatsPerFrame = 3'840;  // 1,920 stereo frames, 40 ms
    static constexpr std::size_t floatsPerChunk = framesPerChunk * floatsPerFrame;
    static constexpr double chunkSeconds = 1.0;  // 25 frames of 40 ms
    static constexpr float duckGain = 0.12f;
    static constexpr double bufferTargetSeconds = 10;
    // The worker adds a chunk only while the ring holds less than its target, so it never
    // holds more than target + one chunk; one chunk more of room is margin. Every frame of the
    // ring is touched as it turns, so its capacity is resident memory (384 KB a second).
    static constexpr double ringSeconds = bufferTargetSeconds + 2 * chunkSeconds;
    static constexpr std::chrono::milliseconds reloadInterval{1'500};
    // An explicit change (station, manual weights, key shift, mode) keeps this much of the
    // queued audio, regenerates after it and crossfades over the seam. The new chunk is
    // written in the same call that cuts the queue, so the kept part only has to cover the
    // sound server's own latency; with it the old station is gone about half a second after
    // the command.
    static constexpr double switchKeepSeconds = 0.3;
    static constexpr double switchFadeSeconds = 0.2;
    static constexpr int warmupSteps = 5;
    static constexpr double defaultDriftPeriodSeconds = 180;
    static constexpr double manualWeightFloor = 0.001;
    // Manual weights are relative; each counts within [0, maxManualWeight].
    static constexpr double maxManualWeight = 1000;
    static constexpr double keyShiftDriftTurn = 0.33;
    static constexpr const char* freeHarmonyText = "Free";
    static constexpr const char* reconnectingText = "Reconnecting to the sound server\u2026";
    static constexpr const char* workerThreadName = "orvane-mlx-gen";
    // The longest a quitting fade waits for a render thread that a busy machine starves.
    static constexpr std::chrono::milliseconds stopFadeTimeout{1'000};
    // Audio a quitting session leaves queued for the fade (which takes about 70 ms).
    static constexpr double stopFadeReserveSeconds = 0.2;

    // What one ramp step hands the session.
    struct ChunkPlan {
        Weights weights;
        Params params;  // the station's parameters over the engine defaults
        std::string stationID;
        double driftPeriodSeconds = 0;
    };

    // The harmony the guide last generated: its key as the conductor names it ("C major")
    // and how long its chords last.
    struct HarmonySummary {
        std::string key;
        double chordSeconds = 0;
        // "C major · 3.0s"
        std::string text() const;
        bool operator==(const HarmonySummary&) const = default;
    };

    // Counters of the chunks generated since the last start.
    struct GenerationStats {
        std::uint64_t chunks = 0;
        double totalChunkMs = 0;
        double maxChunkMs = 0;
    };

    // Loads `initialStationID` (or "warm-analog" when it has no file) from `stationsDir` and
    // evaluates it at the neutral mood. When that file does not load, the next station of the
    // folder that does plays (stationProblems() names the broken file); throws the station
    // loader's orvane::Error for the wanted file when none loads. `sink` is the audio output's sink; when absent the output takes
    // the one ORVANE_AUDIO_SINK names at its first start.
    NativeAudioEngine(std::filesystem::path stationsDir, std::filesystem::path rvqURL,
                      std::filesystem::path embeddingsURL, const std::string& initialStationID, MoodModelID modelID,
                      std::unique_ptr<AudioSink> sink = nullptr);
    // Ends generation and the worker thread (the worker otherwise lives as long as the engine).
    ~NativeAudioEngine();

    NativeAudioEngine(const NativeAudioEngine&) = delete;
    NativeAudioEngine& operator=(const NativeAudioEngine&) = delete;

    // (Re)starts generation with a model and its two files. Returns at once; the worker
    // ends the running session, restarts the audio output with an empty ring and loads the
    // model. A failure to start the audio output lands in the status error.
    void start(MoodModelID modelID, const std::filesystem::path& mlxfnURL, const std::filesystem::path& stateURL);
    // Ends generation and playback. Returns at once (ready is false from now on); the worker
    // ends the session at its next frame and stops the output, discarding the ring.
    void stop();
    // Waits until no start or stop is pending, no session runs and the output has stopped
    // (after stop()); false when `timeout` passed first.
    bool waitUntilStopped(std::chrono::milliseconds timeout) const;
    // The stop for quitting: the output starts fading at once; the worker ends the session
    // (once a fifth of a second is queued for the fade to glide over), lets the fade reach
    // the device (the sink's latency) and stops the output. Returns once all that is done
    // (true), or when `timeout` passed first (false). A paused or muted output stops at once.
    // Never call it on the worker (the change handler).
    bool fadeOutAndStop(std::chrono::milliseconds timeout);
    // Pauses or resumes generation and playback.
    void setPaused(bool paused);

    // Called on the worker after ready, the error, the station or paused changed.
    void setChangeHandler(std::function<void()> handler);

    // Station switching, the weight ramp and live reload.
    // Throws the station loader's orvane::Error (the engine is then unchanged); an id that
    // cannot name a file of the stations folder is "no such station".
    void setStation(const std::string& stationID);
    ChunkPlan advanceWeightsAndSnapshot();
    void checkStationFileReload();
    // Reads the stations folder again (a file added, removed, broken or fixed); true when the
    // list or its problems changed. The playing station stays listed while its file is broken.
    bool rescanStations();
    // The files of the stations folder that do not load, as of the last reading.
    std::vector<StationSpec::Problem> stationProblems() const;
    static std::optional<std::filesystem::file_time_type> fileMtime(const std::filesystem::path& location);

    // Steering. setStation, setManualWeights, setMode and freshenHarmony are explicit changes,
    // heard within about a second (see switchKeepSeconds); setVector follows the mood gently.
    void setVector(const std::map<std::string, double>& vector);
    // Each weight counts within [0, maxManualWeight]: a larger one as maxManualWeight, a
    // negative or non-finite one as 0. Weights that leave no anchor of this station above
    // manualWeightFloor leave the blend as it was and return false (with some weight above
    // the floor, for anchors of another station, the mode still becomes manual).
    bool setManualWeights(const Weights& weights);
    void setMode(const std::string& mode);  // "auto" or "manual"
    std::string mode() const;
    void setHarmonicGuideEnabled(bool enabled);
    bool harmonicGuideEnabled() const;
    // The last generated harmony; nothing while the guide is off (and after it is turned
    // back on, until the next one) or before the first.
    std::optional<HarmonySummary> harmonySummary() const;
    // The harmony text for the user: the summary's text, or "Free" where there is none since
    // the guide was turned off ("" before the first).
    std::string harmonyText() const;
    // The user's Shift Key: a new key at the next chord change and a jump of the style drift.
    void freshenHarmony();

    EngineStatus snapshot() const;

    // Readers for the controller.
    std::vector<Station> allStations() const;
    StationSpec currentSpec() const;
    double activePace() const;
    Weights targetWeights() const;
    Params params() const;
    double driftPhase() const;
    std::uint64_t conditioningEpoch() const;
    GenerationStats generationStats() const;

    // Offline rendering and measurements; call before start.
    // Evaluates the station's time-of-day curves at this local minute (0…1440) instead of the
    // clock, and starts the weights at that evaluation.
    void setClockMinutes(std::optional<double> minutes);
    // Parameters that win over the station's and the engine's (for example "drumless").
    void setParameterOverrides(Params overrides);
    // Called on the worker after each chunk reached the ring, with its number since the start
    // (from 0) and the harmony it ended on ("" while the guide is off).
    using ChunkObserver = std::function<void(std::uint64_t chunk, const std::string& harmony)>;
    void setChunkObserver(ChunkObserver observer);

    // Generate at most `chunks` seconds per start (offline rendering); nullopt for no limit.
    // Once reached the session idles as if the buffer were full.
    void setGenerationLimit(std::optional<std::uint64_t> chunks);

    // The seed every following session starts from (its music and its first key), so a
    // stream repeats exactly; nullopt (the default) draws a fresh one per session.
    void setSeed(std::optional<std::uint64_t> seed);
    // The seed the running (or last) session started from.
    std::uint64_t sessionSeed() const;

    // Test hook: runs on the worker inside every output stop, right after the ring's reset.
    void setOutputStopHookForTesting(std::function<void()> hook) { output_.setStopHookForTesting(std::move(hook)); }

    // Whether a job is queued or a session is running (false once a session has ended).
    bool isSessionActive() const;

    AudioOutputEngine& output() noexcept { return output_; }
    const AudioOutputEngine& output() const noexcept { return output_; }

private:
    struct Job {
        std::filesystem::path mlxfn;
        std::filesystem::path state;
        std::uint64_t number = 0;
    };
    struct Session;
    struct ChunkInputs;

    void workerLoop();
    void runSession(const Job& job);  // playSession, with every exception turned into the error state
    void playSession(const Job& job);
    void beginSession();
    bool stopCheck(std::uint64_t jobNumber);
    bool stopFadePending() const;
    // A quitting fade has what it glides over: the output is silent or enough is queued.
    bool fadeHasAudio() const;
    // Sleeps until there is work for the session; returns at once when there is some.
    void waitForWork(const Session& session);
    bool shouldIdle();
    // An explicit change to be heard within a second; another station also starts the
    // model's stream over, so nothing of the old station's style lingers in it.
    enum class Switch { none, change, station };
    Switch takeSwitchRequest();
    void requestSwitch(Switch kind = Switch::change);
    void announceChange();
    void deliverChange();
    void writeChunk(Session& session, bool switching);
    bool generateChunk(Session& session, const ChunkPlan& plan, Switch switching);
    bool restartModel(Session& session);
    ChunkInputs readChunkInputs(const ChunkPlan& plan);
    void refreshStyleTokens(Session& session, const ChunkInputs& in, const ChunkPlan& plan);
    void loadAssets();
    void failSession(const std::string& logText, const std::string& statusText, std::uint64_t jobNumber);
    bool markReady(std::uint64_t jobNumber);
    // Loads a station file (outside the lock) and makes it the current station.
    void loadStation(const std::filesystem::path& file);
    void applyStation(StationSpec spec, std::optional<std::filesystem::file_time_type> mtime,
                      StationSpec::Scan scan);
    void keepCurrentListed(StationSpec::Scan& scan) const;  // lock_ held
    static StationSpec loadFirstGoodStation(const std::filesystem::path& wanted, const StationSpec::Scan& scan);
    void mergeParams(const Params& blendParams);  // lock_ held
    StationSpec::Blend evaluateStation(const std::map<std::string, double>& vector) const;  // lock_ held

    const std::filesystem::path stationsDir_;
    const std::filesystem::path rvqURL_;
    const std::filesystem::path embeddingsURL_;
    AudioOutputEngine output_;
    AudioConditioner conditioner_;  // worker only; its gain is also read for the status
    HarmonicConductor conductor_;   // its own lock for the key-shift request; otherwise worker only
    AnchorEmbeddingSource anchorEmbeddings_;  // worker only

    mutable std::mutex lock_;
    StationSpec spec_;
    std::optional<std::filesystem::file_time_type> specMtime_;
    // The modification time of a station file edit that failed to load: told once.
    std::optional<std::filesystem::file_time_type> rejectedMtime_;
    std::vector<Station> allStations_;
    std::vector<StationSpec::Problem> stationProblems_;
    std::shared_ptr<const StationEmbeddingStore> embeddingsStore_;
    std::shared_ptr<const MusicCoCaRVQ> rvq_;
    MoodModelID modelID_;
    std::string mode_ = "auto";
    std::map<std::string, double> lastVector_;
    Weights currentWeights_;
    Weights targetWeights_;
    Params params_;
    double rampSeconds_ = 25;
    double driftPeriodSeconds_ = defaultDriftPeriodSeconds;
    double driftPhase_ = 0;
    bool paused_ = false;
    bool harmonicGuideEnabled_ = true;
    std::optional<HarmonySummary> harmonySummary_;
    bool harmonyFreed_ = false;  // the guide was off since the last summary
    double activePace_ = 0.5;
    double lastChunkMs_ = 0;
    std::chrono::steady_clock::time_point startedAt_ = std::chrono::steady_clock::now();
    std::uint64_t conditioningEpoch_ = 0;
    GenerationStats stats_;
    std::optional<std::uint64_t> generationLimit_;
    std::optional<std::uint64_t> seed_;
    std::uint64_t sessionSeed_ = 0;
    std::optional<double> clockMinutes_;
    Params parameterOverrides_;

    mutable std::mutex workerMutex_;
    mutable std::condition_variable workerCond_;
    bool workerStarted_ = false;
    std::optional<Job> pendingJob_;
    bool sessionRunning_ = false;
    bool outputStopPending_ = false;
    bool fadeBeforeOutputStop_ = false;  // the pending output stop lets the fade be heard first
    // Numbers the starts and stops; a session whose number is no longer the latest has been
    // superseded and ends at its next stop check.
    std::uint64_t latestJob_ = 0;
    bool shuttingDown_ = false;
    bool ready_ = false;
    std::optional<std::string> errorMessage_;
    Switch switchRequested_ = Switch::none;
    bool wakeRequested_ = false;    // resume, or anything else the sleeping session should see
    bool changePending_ = false;    // the change handler is due
    std::thread worker_;
    ChunkObserver chunkObserver_;  // set under workerMutex_, called on the worker

    std::mutex handlerMutex_;  // held while the handler runs, so a replaced one is never called again
    std::function<void()> changeHandler_;
};

}  // namespace orvane
