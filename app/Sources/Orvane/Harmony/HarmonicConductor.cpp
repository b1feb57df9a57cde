#include "Harmony/HarmonicConductor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <utility>

namespace orvane {

namespace {

using Mode = HarmonicConductor::ScaleMode;

// A station id names its file, so it is never longer than a file name.
constexpr std::size_t stationIDCapacity = 255;
constexpr int chordsPerProgression = static_cast<int>(std::tuple_size_v<HarmonicConductor::Progression>);
constexpr int minChordFrames = 40;
constexpr int pendingChordFrames = 20;  // chord length bound while a station change waits
constexpr int requestTaperFrames = 25;
constexpr int stationPivotTaperFrames = 20;
constexpr int keyShiftTaperFrames = 18;
constexpr float taperFactor = 0.68f;
constexpr float cadenceFactor = 0.72f;

// Process-wide source for the first key, seeded once.
int randomInitialKeyIndex() {
    static std::mutex lock;
    static std::mt19937 source{std::random_device{}()};
    std::lock_guard guard(lock);
    return std::uniform_int_distribution<int>(0, 3)(source);
}

double clampUnit(double value) {
    if (std::isnan(value)) return 0;
    return std::clamp(value, 0.0, 1.0);
}

int pitchClass(int value) { return ((value % 12) + 12) % 12; }

// Rounds halves away from zero. Values within a micro-frame of a half count as that half,
// so that 125 × 1.324 rounds like the 165.5 it stands for, not the 165.4999… it computes to.
int roundHalfAwayFromZero(double value) {
    double snapped = std::round(value * 1e6) / 1e6;
    return static_cast<int>(std::lround(snapped));
}

// The note in [low, high] with pitch class `pc` closest to `target`; on a tie the lower.
int closestNote(int pc, int target, int low, int high) {
    int best = target;
    int bestDistance = INT_MAX;
    for (int note = low; note <= high; ++note) {
        if (note % 12 != pc) continue;
        int distance = std::abs(note - target);
        if (distance < bestDistance) {
            best = note;
            bestDistance = distance;
        }
    }
    return best;
}

int keyIndexOf(int tonic) {
    const auto& cycle = HarmonicConductor::keyCycle;
    auto it = std::find(cycle.begin(), cycle.end(), tonic);
    return it == cycle.end() ? 0 : static_cast<int>(it - cycle.begin());
}

// Chord length in frames for the profile at `pace` (already clamped).
int chordFramesAt(const HarmonicConductor::StationProfile& profile, double pace) {
    double scale = pace <= 0.5 ? 1.45 - 0.9 * pace : 1.0 - 0.64 * (pace - 0.5);
    const int frames = roundHalfAwayFromZero(profile.chordFrames * scale);
    const int shortest = std::max(profile.shortestChordFrames, minChordFrames);
    return std::max(std::min(frames, profile.longestChordFrames), shortest);
}

}  // namespace

HarmonicConductor::HarmonicConductor() : HarmonicConductor(randomInitialKeyIndex()) {}

HarmonicConductor::HarmonicConductor(int keyIndex) : keyIndex_(((keyIndex % 7) + 7) % 7) {
    activeStationID_.reserve(stationIDCapacity);
    pendingStationID_.reserve(stationIDCapacity);
    buffer_.fill(inScale);
}

void HarmonicConductor::reset() {
    chordIndex_ = 0;
    framesInChord_ = 0;
    phrasesInKey_ = 0;
    pivotTaperingFrames_ = 0;
    hasVoicing_ = false;
    hasPendingStation_ = false;
    pendingStationID_.clear();
}

void HarmonicConductor::resetInKey(int keyIndex) {
    reset();
    keyIndex_ = ((keyIndex % 7) + 7) % 7;
}

void HarmonicConductor::requestKeyShift() {
    std::lock_guard guard(stateLock_);
    pendingKeyShift_ = true;
}

bool HarmonicConductor::keyShiftPending() const {
    std::lock_guard guard(stateLock_);
    return pendingKeyShift_;
}

bool HarmonicConductor::takeKeyShiftRequest() {
    std::lock_guard guard(stateLock_);
    return std::exchange(pendingKeyShift_, false);
}

std::optional<std::string_view> HarmonicConductor::pendingStationID() const {
    if (!hasPendingStation_) return std::nullopt;
    return std::string_view(pendingStationID_);
}

std::span<const int> HarmonicConductor::currentVoicing() const {
    if (!hasVoicing_) return {};
    return currentVoicing_;
}

HarmonicConductor::ScaleMode HarmonicConductor::desiredMode(const StationProfile& profile, double pace,
                                                            double warmth) {
    return (warmth > 0.65 || pace < 0.34) ? profile.alternateMode : profile.primaryMode;
}

double HarmonicConductor::builtInAnchorPace(std::string_view anchorID) {
    if (anchorID == "late_night") return 0.05;
    if (anchorID == "focus") return 0.25;
    if (anchorID == "evening") return 0.4;
    if (anchorID == "airy") return 0.55;
    if (anchorID == "energy") return 1.0;
    return 0.5;
}

double HarmonicConductor::pace(const std::map<std::string, double>& weights, std::optional<double> energySignal,
                               bool isAuto) {
    static const std::map<std::string, double> none;
    return pace(weights, energySignal, isAuto, none);
}

double HarmonicConductor::pace(const std::map<std::string, double>& weights, std::optional<double> energySignal,
                               bool isAuto, const std::map<std::string, double>& anchorPaces) {
    double weighted = 0;
    double total = 0;
    for (const auto& [anchorID, weight] : weights) {
        if (!std::isfinite(weight) || weight <= 0) continue;
        auto own = anchorPaces.find(anchorID);
        weighted += weight * (own != anchorPaces.end() ? own->second : builtInAnchorPace(anchorID));
        total += weight;
    }
    double p = total > 0 ? weighted / total : 0.5;
    if (!std::isfinite(p)) p = 0.5;
    if (isAuto && energySignal && std::isfinite(*energySignal)) p = 0.7 * p + 0.3 * *energySignal;
    return std::clamp(p, 0.0, 1.0);
}

HarmonicConductor::Voicing HarmonicConductor::voiceLead(const ChordTemplate& chord, int tonicPC,
                                                        std::span<const int> previous) {
    const int bass = closestNote(pitchClass(chord.bass + tonicPC), previous.empty() ? 48 : previous[0], 41, 54);

    std::array<int, 3> upperPCs{};
    for (std::size_t i = 0; i < 3; ++i) upperPCs[i] = pitchClass(chord.upper[i] + tonicPC);
    const std::array<int, 3> was = previous.size() >= 4 ? std::array<int, 3>{previous[1], previous[2], previous[3]}
                                                        : std::array<int, 3>{55, 60, 64};

    static constexpr std::array<std::array<int, 3>, 6> permutations{
        {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
    Voicing best{};
    int bestCost = INT_MAX;
    for (const auto& order : permutations) {
        std::array<int, 3> notes{};
        int cost = 0;
        for (std::size_t voice = 0; voice < 3; ++voice) {
            notes[voice] = closestNote(upperPCs[order[voice]], was[voice], 52, 71);
            cost += std::abs(notes[voice] - was[voice]);
        }
        std::sort(notes.begin(), notes.end());
        if (notes[0] - bass <= 3) cost += 12;   // upper voices crowding the bass
        if (notes[1] - notes[0] <= 1) cost += 10;  // clusters
        if (notes[2] - notes[1] <= 1) cost += 10;
        if (notes[2] - notes[0] > 16) cost += 6;   // spread too wide
        if (cost < bestCost) {
            bestCost = cost;
            best = {bass, notes[0], notes[1], notes[2]};
        }
    }
    return best;
}

FrameGuidance HarmonicConductor::nextFrame(std::string_view stationID, double pace, double warmth) {
    return nextFrame(stationID, profile(stationID), pace, warmth);
}

FrameGuidance HarmonicConductor::nextFrame(std::string_view stationID, const StationProfile& stationProfile,
                                           double pace, double warmth) {
    pace = clampUnit(pace);
    warmth = clampUnit(warmth);
    trackStation(stationID, stationProfile, pace, warmth);

    const StationProfile p = activeProfile_;  // a copy: a station change at the chord end replaces it
    const int fullLength = chordFramesAt(p, pace);
    const int length = hasPendingStation_ ? std::min(framesInChord_ + pendingChordFrames, fullLength) : fullLength;

    const Progression& progression = paletteProgression(p, activeMode_, progressionIndex_);
    const ChordTemplate& chord = progression[static_cast<std::size_t>(chordIndex_) % progression.size()];
    const int tonic = keyCycle[static_cast<std::size_t>(keyIndex_) % keyCycle.size()];
    if (framesInChord_ == 0 || !hasVoicing_) {
        currentVoicing_ = voiceLead(chord, tonic, currentVoicing());
        hasVoicing_ = true;
    }

    fillScale(tonic);
    float strength = markChordTones(p, pace, length);
    if (pivotTaperingFrames_ > 0) {
        --pivotTaperingFrames_;
        strength *= taperFactor;
    }

    FrameGuidance guidance;
    guidance.notes = buffer_;
    guidance.noteStrength = strength;
    guidance.styleCeiling = p.styleCeiling;
    // At most "B♭ Lydian": short enough to stay in the string's inline storage.
    guidance.summary.append(pitchNames[static_cast<std::size_t>(tonic)]).append(" ").append(rawValue(activeMode_));
    guidance.chordSeconds = static_cast<double>(fullLength) / framesPerSecond;

    advance(p, length, tonic, pace, warmth);
    return guidance;
}

void HarmonicConductor::trackStation(std::string_view stationID, const StationProfile& stationProfile, double pace,
                                     double warmth) {
    if (activeStationID_.empty()) {
        activeStationID_.assign(stationID);
        activeProfile_ = stationProfile;
        activeMode_ = desiredMode(activeProfile_, pace, warmth);
        return;
    }
    if (stationID == activeStationID_) {
        // Asking for the active station again leaves a pending change in place.
        if (!hasPendingStation_) activeProfile_ = stationProfile;
        return;
    }
    pendingProfile_ = stationProfile;
    if (hasPendingStation_ && stationID == pendingStationID_) return;
    pendingStationID_.assign(stationID);
    hasPendingStation_ = true;
    pivotTaperingFrames_ = requestTaperFrames;
}

void HarmonicConductor::fillScale(int tonic) {
    std::array<bool, 12> inKey{};
    for (int interval : intervals(activeMode_)) inKey[static_cast<std::size_t>(pitchClass(tonic + interval))] = true;
    for (std::size_t pitch = 0; pitch < buffer_.size(); ++pitch) {
        buffer_[pitch] = inKey[pitch % 12] ? inScale : outsideScale;
    }
}

// Marks the chord tones into the buffer and returns the frame's strength; in the second
// half of a phrase's closing chord (every other phrase) the chord tones rest: a cadence.
float HarmonicConductor::markChordTones(const StationProfile& p, double pace, int chordLength) {
    if (chordIndex_ == chordsPerProgression - 1 && phrasesInKey_ % 2 == 1 && framesInChord_ >= chordLength / 2) {
        return p.noteStrength * cadenceFactor;
    }
    const bool held = pace < 0.3 || p.holdChordTones || pivotTaperingFrames_ >= 1 || framesInChord_ >= 2;
    const NoteCode code = held ? chordToneHeld : chordToneStart;
    for (int note : currentVoicing_) {
        if (note >= 36 && note <= 84) buffer_[static_cast<std::size_t>(note)] = code;
    }
    return p.noteStrength;
}

// Moves one frame on; at the end of a chord a pending station change wins over a key
// shift, which wins over the normal walk through the progression.
void HarmonicConductor::advance(const StationProfile& p, int chordLength, int tonic, double pace, double warmth) {
    if (++framesInChord_ < chordLength) return;
    framesInChord_ = 0;
    const bool keyShift = takeKeyShiftRequest();

    if (hasPendingStation_) {
        // A key shift asked for at the same boundary is dropped.
        std::swap(activeStationID_, pendingStationID_);
        hasPendingStation_ = false;
        activeProfile_ = pendingProfile_;
        activeMode_ = desiredMode(activeProfile_, pace, warmth);
        progressionIndex_ = 0;
        chordIndex_ = 0;
        pivotTaperingFrames_ = stationPivotTaperFrames;
        return;
    }
    if (keyShift) {
        keyIndex_ = (keyIndex_ + 1) % 7;
        progressionIndex_ = (progressionIndex_ + 1) % paletteSize(activeProfile_, activeMode_);
        chordIndex_ = 0;
        phrasesInKey_ = 0;
        pivotTaperingFrames_ = keyShiftTaperFrames;
        return;
    }
    if (++chordIndex_ < chordsPerProgression) return;
    endPhrase(p, tonic, pace, warmth);
}

// A key holds four phrases, with a new progression every second phrase; after two phrases
// the mood may move the music into the station's other mode, through the relative key
// where there is one.
void HarmonicConductor::endPhrase(const StationProfile& p, int tonic, double pace, double warmth) {
    chordIndex_ = 0;
    const int phrases = ++phrasesInKey_;
    const ScaleMode desired = desiredMode(p, pace, warmth);
    const int tableSize = paletteSize(p, activeMode_);

    if (desired == activeMode_ || phrases < 2) {
        if (phrases % 2 == 0) progressionIndex_ = (progressionIndex_ + 1) % tableSize;
        if (phrases >= 4) {
            phrasesInKey_ = 0;
            keyIndex_ = (keyIndex_ + 1) % 7;
        }
        return;
    }
    if (activeMode_ == Mode::major && desired == Mode::minor) keyIndex_ = keyIndexOf(pitchClass(tonic + 9));
    if (activeMode_ == Mode::minor && desired == Mode::major) keyIndex_ = keyIndexOf(pitchClass(tonic + 3));
    activeMode_ = desired;
    progressionIndex_ = 0;
    phrasesInKey_ = 0;
}

}  // namespace orvane
