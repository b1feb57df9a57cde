// Station switching, the weight ramp, live reload, steering and the status snapshot.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "Engine/EngineLog.h"
#include "Engine/NativeAudioEngine.h"
#include "Engine/NowPlayingText.h"
#include "Engine/PromptEncoder.h"
#include "Engine/SamplingParameters.h"
#include "Engine/WeightRamp.h"

namespace orvane {

namespace fs = std::filesystem;

// Uses the error_code overload of last_write_time, so a missing or unreadable file gives nullopt
// instead of throwing.
std::optional<fs::file_time_type> NativeAudioEngine::fileMtime(const fs::path& location) {
    std::error_code ec;
    fs::file_time_type t = fs::last_write_time(location, ec);
    if (ec) return std::nullopt;
    return t;
}

// Overwrites key by key: a parameter the blend does not name keeps its value until applyStation
// resets params_ to the station's defaults. Callers hold lock_.
void NativeAudioEngine::mergeParams(const Params& blendParams) {
    for (const auto& [key, value] : blendParams) params_[key] = value;
}

// An unknown id, or a file that fails to load, throws before any engine state changes, so the
// current station stays. The switch is requested only once the new spec is in place.
void NativeAudioEngine::setStation(const std::string& stationID) {
    std::optional<fs::path> file = StationSpec::fileForStationID(stationsDir_, stationID);
    if (!file) throw Error(ErrorDomain::fileSystem, ENOENT, "No such station \u201c" + stationID + "\u201d");
    loadStation(*file);
    requestSwitch(Switch::station);
    announceChange();
}

// All disk work happens here, before applyStation takes lock_, so other threads never wait for
// file reads. If the load or the scan throws, applyStation is never reached.
void NativeAudioEngine::loadStation(const fs::path& file) {
    StationSpec spec = StationSpec::load(file);
    std::optional<fs::file_time_type> mtime = fileMtime(file);
    StationSpec::Scan scan = StationSpec::scanStations(stationsDir_);
    applyStation(std::move(spec), mtime, std::move(scan));
}

// Callers hold lock_, since this reads spec_. In applyStation it must run after spec_ is replaced,
// or the old station would be the one kept in the list.
void NativeAudioEngine::keepCurrentListed(StationSpec::Scan& scan) const {
    const bool listed = std::any_of(scan.stations.begin(), scan.stations.end(),
                                    [this](const Station& s) { return s.id == spec_.stationID; });
    if (listed) return;
    // Still playing from the version that loaded: listed where its file sorts.
    const std::string name = spec_.path.filename().string();
    // The index found in scan.files is used for scan.stations too, so the two lists must stay
    // parallel. With files a and c listed and b playing, the index is 1 and the result is a, b, c.
    std::size_t at = 0;
    while (at < scan.files.size() && scan.files[at].filename().string() < name) ++at;
    scan.stations.insert(scan.stations.begin() + static_cast<std::ptrdiff_t>(at),
                         Station{spec_.stationID, spec_.stationName, spec_.stationDescription});
    scan.files.insert(scan.files.begin() + static_cast<std::ptrdiff_t>(at), spec_.path);
}

bool NativeAudioEngine::rescanStations() {
    StationSpec::Scan scan = StationSpec::scanStations(stationsDir_);
    bool changed = false;
    {
        std::lock_guard guard(lock_);
        // Done before the comparison: otherwise a playing station whose file no longer loads would
        // count as a change on every scan.
        keepCurrentListed(scan);
        changed = scan.stations != allStations_ || scan.problems != stationProblems_;
        allStations_ = std::move(scan.stations);
        stationProblems_ = std::move(scan.problems);
    }
    // Announced after the lock is released, and only when the list or its problems differ.
    if (changed) announceChange();
    return changed;
}

std::vector<StationSpec::Problem> NativeAudioEngine::stationProblems() const {
    std::lock_guard guard(lock_);
    return stationProblems_;
}

// Swaps in a loaded station under one hold of lock_, so no reader sees the new spec with the old
// weights or parameters. Parameters start again from the station's defaults, and the blend for the
// current steering vector is then laid over them.
void NativeAudioEngine::applyStation(StationSpec spec, std::optional<fs::file_time_type> mtime,
                                     StationSpec::Scan scan) {
    std::lock_guard guard(lock_);
    spec_ = std::move(spec);
    specMtime_ = mtime;
    keepCurrentListed(scan);
    allStations_ = std::move(scan.stations);
    stationProblems_ = std::move(scan.problems);

    rampSeconds_ = spec_.rampSeconds;
    auto drift = spec_.defaults.find("drift_period_seconds");
    driftPeriodSeconds_ = drift != spec_.defaults.end() ? drift->second : defaultDriftPeriodSeconds;
    params_ = spec_.defaults;

    // Anchors shared with the previous station keep their present weight, so the ramp starts from
    // them. The rest are dropped because the new spec does not define them.
    std::erase_if(currentWeights_, [this](const auto& entry) { return spec_.anchors.count(entry.first) == 0; });

    std::map<std::string, double> vector = lastVector_;
    // Before the first setVector call every dimension sits at the midpoint, 0.5. Only the local
    // copy is filled, so lastVector_ stays empty and the next station fills in its own dimensions.
    if (vector.empty()) {
        for (const std::string& d : spec_.dimensions) vector[d] = 0.5;
    }
    StationSpec::Blend blend = evaluateStation(vector);
    targetWeights_ = blend.weights;
    mergeParams(blend.params);
    // With no shared anchor there is nothing to ramp from, so the mix starts at its target.
    if (currentWeights_.empty()) currentWeights_ = targetWeights_;
    conditioningEpoch_ += 1;
}

// A pinned clock value replaces the system time for every evaluation. Callers hold lock_, as this
// reads spec_ and clockMinutes_.
StationSpec::Blend NativeAudioEngine::evaluateStation(const std::map<std::string, double>& vector) const {
    return clockMinutes_ ? spec_.evaluateAtMinutes(vector, *clockMinutes_)
                         : spec_.evaluate(vector, std::chrono::system_clock::now());
}

void NativeAudioEngine::setClockMinutes(std::optional<double> minutes) {
    std::lock_guard guard(lock_);
    clockMinutes_ = minutes;
    std::map<std::string, double> vector = lastVector_;
    if (vector.empty()) {
        for (const std::string& d : spec_.dimensions) vector[d] = 0.5;
    }
    StationSpec::Blend blend = evaluateStation(vector);
    // Current and target are set together, so a new clock time takes effect at once instead of
    // through the weight ramp.
    currentWeights_ = targetWeights_ = blend.weights;
    mergeParams(blend.params);
    conditioningEpoch_ += 1;
}

// Replaces the whole set rather than merging. The overrides live apart from params_, so a station
// change does not clear them.
void NativeAudioEngine::setParameterOverrides(Params overrides) {
    std::lock_guard guard(lock_);
    parameterOverrides_ = std::move(overrides);
}

void NativeAudioEngine::setChunkObserver(ChunkObserver observer) {
    // The observer is guarded by workerMutex_, not by lock_ like most state here.
    std::lock_guard guard(workerMutex_);
    chunkObserver_ = std::move(observer);
}

// Moves the ramp one step on each call, so calling it more than once per chunk would shorten the
// ramp. The plan is a copy, usable after lock_ is released.
NativeAudioEngine::ChunkPlan NativeAudioEngine::advanceWeightsAndSnapshot() {
    std::lock_guard guard(lock_);
    ChunkPlan plan;
    plan.params = SamplingParameters::effective(params_);
    // Applied after SamplingParameters::effective, so an override has the last word and is not
    // adjusted by it.
    for (const auto& [key, value] : parameterOverrides_) plan.params[key] = value;
    plan.stationID = spec_.stationID;
    plan.driftPeriodSeconds = driftPeriodSeconds_;
    // An empty target leaves the current weights as they are.
    if (!targetWeights_.empty()) currentWeights_ = WeightRamp::step(currentWeights_, targetWeights_, rampSeconds_);
    plan.weights = currentWeights_;
    return plan;
}

namespace {

// " (words not understood: …)" for the prompt words the encoder could not read, else nothing.
std::string unknownWordsNote(const StationSpec& spec) {
    std::vector<std::string> words;
    for (const std::string& id : spec.anchorOrder) {
        for (std::string& w : PromptEncoder::read(PromptEncoder::stationPrompt(spec, id)).unknownWords) {
            // Words shared by several anchors are listed once, in the order they first appear.
            if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(std::move(w));
        }
    }
    if (words.empty()) return {};
    std::string note = " (words not understood: ";
    for (std::size_t i = 0; i < words.size(); ++i) note += (i ? ", " : "") + words[i];
    return note + ")";
}

}  // namespace

// Compares the file's modification time with the one stored at load and reloads on a difference.
// Each lock_ hold is brief and ends before loadStation, which takes the lock itself through
// applyStation.
void NativeAudioEngine::checkStationFileReload() {
    fs::path path;
    std::optional<fs::file_time_type> known;
    {
        std::lock_guard guard(lock_);
        path = spec_.path;
        known = specMtime_;
    }
    std::optional<fs::file_time_type> mtime = fileMtime(path);
    // A file that has vanished leaves the station playing. The test is for a different time, not a
    // later one, so restoring an older copy also reloads.
    if (!mtime || (known && *known == *mtime)) return;
    {
        std::lock_guard guard(lock_);
        if (rejectedMtime_ == mtime) return;  // refused already: not read again until it changes
    }
    // The station's own file: its declared id need not be its file name.
    try {
        loadStation(path);
        {
            std::lock_guard guard(lock_);
            // Clears the refusal after a good load, so a file put back with the refused time is
            // read again.
            rejectedMtime_.reset();
        }
        logLine("reloaded station " + currentSpec().stationID + " from " + path.filename().string() +
                unknownWordsNote(currentSpec()));
    } catch (const std::exception& e) {
        // A file that no longer loads keeps the previous station; the next check tries again,
        // and the rejection is told once per edit.
        {
            std::lock_guard guard(lock_);
            // specMtime_ still holds the time of the version that loaded, so without this mark the
            // broken file would be read and logged at every check.
            rejectedMtime_ = mtime;
        }
        const Error* error = dynamic_cast<const Error*>(&e);
        logLine("kept the previous station: " + path.filename().string() + " does not load (" +
                (error ? error->description() : std::string(e.what())) + ")");
        rescanStations();  // names the broken file in the status
        // Returns before requestSwitch, because the playing station has not changed.
        return;
    }
    // An edit of the station file is the user's change too: heard within a second.
    requestSwitch();
    announceChange();
}

// The vector is remembered in every mode, so a later station load or clock change can use it, but
// it moves the weights only in "auto". No switch is requested here; the mix follows through the
// ramp.
void NativeAudioEngine::setVector(const std::map<std::string, double>& vector) {
    std::lock_guard guard(lock_);
    lastVector_ = vector;
    if (mode_ != "auto") return;
    StationSpec::Blend blend = evaluateStation(vector);
    targetWeights_ = blend.weights;
    mergeParams(blend.params);
    if (currentWeights_.empty()) currentWeights_ = targetWeights_;
    conditioningEpoch_ += 1;
}

// Returns false when no usable weight is left. Otherwise the weights are scaled to sum to 1: 3 and
// 1, if neither is clamped, become 0.75 and 0.25.
bool NativeAudioEngine::setManualWeights(const Weights& weights) {
    // Clamped before summing: the sum of at most a few hundred weights then stays finite.
    Weights kept;
    for (const auto& [id, w] : weights) {
        // NaN and infinities count as 0, because std::clamp passes NaN through and one NaN would
        // spoil the sum.
        const double counted = std::isfinite(w) ? std::clamp(w, 0.0, maxManualWeight) : 0.0;
        if (counted > manualWeightFloor) kept[id] = counted;
    }

    if (kept.empty()) return false;

    std::unique_lock guard(lock_);
    mode_ = "manual";
    // Needs lock_, since it reads spec_: ids the current station does not define are removed
    // before summing, so they take no share of the mix.
    std::erase_if(kept, [this](const auto& entry) { return spec_.anchors.count(entry.first) == 0; });
    if (kept.empty()) return false;
    double sum = 0;
    for (const auto& entry : kept) sum += entry.second;
    for (auto& entry : kept) entry.second /= sum;
    targetWeights_ = kept;
    mergeParams(spec_.blendParams(targetWeights_));
    if (currentWeights_.empty()) currentWeights_ = targetWeights_;
    conditioningEpoch_ += 1;
    // Released by hand so that requestSwitch runs outside the lock.
    guard.unlock();
    requestSwitch();
    return true;
}

// Setting the mode already in force does nothing, not even a switch. The target weights are left
// alone here; in "auto" the next setVector call computes them again.
void NativeAudioEngine::setMode(const std::string& mode) {
    {
        std::lock_guard guard(lock_);
        if (mode_ == mode) return;
        mode_ = mode;
    }
    requestSwitch();
}

std::string NativeAudioEngine::mode() const {
    std::lock_guard guard(lock_);
    return mode_;
}

// Turning the guide on does not clear harmonyFreed_ here, so harmonySummary and harmonyText go on
// reporting free harmony while that flag is set.
void NativeAudioEngine::setHarmonicGuideEnabled(bool enabled) {
    std::lock_guard guard(lock_);
    harmonicGuideEnabled_ = enabled;
    if (!enabled) harmonyFreed_ = true;
}

bool NativeAudioEngine::harmonicGuideEnabled() const {
    std::lock_guard guard(lock_);
    return harmonicGuideEnabled_;
}

std::optional<NativeAudioEngine::HarmonySummary> NativeAudioEngine::harmonySummary() const {
    std::lock_guard guard(lock_);
    if (!harmonicGuideEnabled_ || harmonyFreed_) return std::nullopt;
    return harmonySummary_;
}

std::string NativeAudioEngine::harmonyText() const {
    std::lock_guard guard(lock_);
    if (!harmonicGuideEnabled_ || harmonyFreed_) return freeHarmonyText;
    // Empty text means the guide is on but has no summary yet.
    return harmonySummary_ ? harmonySummary_->text() : std::string();
}

std::string NativeAudioEngine::HarmonySummary::text() const {
    char seconds[32];
    // snprintf cuts the text at the buffer size, so an extreme duration cannot overrun it. A
    // chordSeconds of 2.5 adds " · 2.5s" after the key.
    std::snprintf(seconds, sizeof seconds, " \u00b7 %.1fs", chordSeconds);
    return key + seconds;
}

void NativeAudioEngine::freshenHarmony() {
    conductor_.requestKeyShift();
    {
        std::lock_guard guard(lock_);
        // fmod wraps the phase back below 1: a phase of 0.9 moved by 0.25 would become 0.15.
        driftPhase_ = std::fmod(driftPhase_ + keyShiftDriftTurn, 1.0);
        conditioningEpoch_ += 1;
    }
    requestSwitch();
}

// The two locks are taken one after the other, never nested, so no lock order arises here. The
// status is therefore not one single instant: worker, engine and output values are read at
// slightly different moments.
EngineStatus NativeAudioEngine::snapshot() const {
    EngineStatus status;
    {
        std::lock_guard guard(workerMutex_);
        status.ready = ready_;
        status.error = errorMessage_;
    }
    {
        std::lock_guard guard(lock_);
        status.paused = paused_;
        // These are the weights partway through the ramp; targetWeights() gives where they are
        // heading.
        status.weights = currentWeights_;
        status.model = modelID_.rawValue();
        status.mode = mode_;
        status.station = spec_.stationID;
        status.stationName = spec_.stationName;
        status.lastChunkMs = lastChunkMs_;
        status.uptimeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
        for (const StationSpec::Problem& problem : stationProblems_) status.stationProblems.push_back(problem.description);
    }
    // A sink that failed while playing goes silent: say so, or that it is coming back.
    if (!status.error && output_.sinkReconnecting()) {
        status.error = reconnectingText;
    } else if (!status.error) {
        if (auto sinkError = output_.sinkError()) status.error = "Audio output error: " + sinkError->description();
    }
    // Built from the copied weights, so the text and the numbers in one status agree.
    status.nowPlaying = nowPlayingText(status.weights);
    status.bufferedSeconds = output_.ring().bufferedSeconds();
    status.underrunFrames = output_.ring().underrunFramesCount();
    status.deviceUnderflows = static_cast<std::int64_t>(output_.deviceUnderflows());
    status.volume = output_.volume();
    status.ducked = output_.isDucked();
    for (const NetworkOutput::Status& network : output_.networkOutputStatus()) {
        status.networkOutputs.push_back(NetworkOutput::describe(network));
    }
    status.levelingGainDb = roundedToHundredths(conditioner_.gainDB());
    return status;
}

std::vector<Station> NativeAudioEngine::allStations() const {
    std::lock_guard guard(lock_);
    return allStations_;
}

// Returns a full copy, so callers can read it without lock_ while a station change replaces spec_.
StationSpec NativeAudioEngine::currentSpec() const {
    std::lock_guard guard(lock_);
    return spec_;
}

double NativeAudioEngine::activePace() const {
    std::lock_guard guard(lock_);
    return activePace_;
}

NativeAudioEngine::Weights NativeAudioEngine::targetWeights() const {
    std::lock_guard guard(lock_);
    return targetWeights_;
}

NativeAudioEngine::Params NativeAudioEngine::params() const {
    std::lock_guard guard(lock_);
    return params_;
}

double NativeAudioEngine::driftPhase() const {
    std::lock_guard guard(lock_);
    return driftPhase_;
}

std::uint64_t NativeAudioEngine::conditioningEpoch() const {
    std::lock_guard guard(lock_);
    return conditioningEpoch_;
}

NativeAudioEngine::GenerationStats NativeAudioEngine::generationStats() const {
    std::lock_guard guard(lock_);
    return stats_;
}

void NativeAudioEngine::setGenerationLimit(std::optional<std::uint64_t> chunks) {
    std::lock_guard guard(lock_);
    generationLimit_ = chunks;
}

// Changes only seed_; the value sessionSeed() reports is not touched here.
void NativeAudioEngine::setSeed(std::optional<std::uint64_t> seed) {
    std::lock_guard guard(lock_);
    seed_ = seed;
}

std::uint64_t NativeAudioEngine::sessionSeed() const {
    std::lock_guard guard(lock_);
    return sessionSeed_;
}

}  // namespace orvane
