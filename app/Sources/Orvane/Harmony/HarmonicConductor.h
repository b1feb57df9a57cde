#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Harmony/FrameGuidance.h"

namespace orvane {

// Walks voice-led diatonic chord progressions and turns them, frame by frame, into the
// 128-pitch guidance table the music model is conditioned on. Chords lengthen or shorten
// with the pace, the key moves every few phrases, the mood moves between a station's two
// modes, and a new station's harmony takes over at the next chord change.
//
// Threads: `nextFrame` and `reset` belong to the generation thread; `requestKeyShift` may
// be called from any thread. `nextFrame` allocates nothing once the conductor is built.
class HarmonicConductor {
public:
    enum class ScaleMode { major, minor, dorian, lydian };

    // Per-pitch codes of FrameGuidance::notes.
    enum NoteCode : std::int32_t { inScale = -1, outsideScale = 0, chordToneStart = 2, chordToneHeld = 3 };

    // A chord as semitones above the tonic: the bass and three upper tones.
    struct ChordTemplate {
        int bass;
        std::array<int, 3> upper;
    };
    using Progression = std::array<ChordTemplate, 4>;

    // Harmonic character of a station.
    struct StationProfile {
        ScaleMode primaryMode;
        ScaleMode alternateMode;  // taken when the music is slow or warm
        int chordFrames;          // chord length at pace 0.5
        float noteStrength;
        float styleCeiling;
        bool holdChordTones;      // chord tones always carry the held code
        // The chord palette: per mode (in ScaleMode order), bit i allows progression i of the
        // mode's table; 0 allows them all.
        std::array<std::uint8_t, 4> progressionMasks{};
        // Bounds of the chord length in frames once the pace has scaled it.
        int shortestChordFrames = 40;
        int longestChordFrames = 100'000;
    };

    // MIDI notes, bass first, then the three upper notes ascending.
    using Voicing = std::array<int, 4>;

    static constexpr int framesPerSecond = 25;
    static constexpr std::array<int, 7> keyCycle{0, 7, 2, 9, 5, 10, 3};  // C G D A F B♭ E♭
    static constexpr std::array<std::string_view, 12> pitchNames{
        "C", "D\u266D", "D", "E\u266D", "E", "F", "G\u266D", "G", "A\u266D", "A", "B\u266D", "B"};

    static const std::array<Progression, 4> majorProgressions;
    static const std::array<Progression, 3> minorProgressions;
    static const std::array<Progression, 3> dorianProgressions;
    static const std::array<Progression, 2> lydianProgressions;

    static std::string_view rawValue(ScaleMode mode);  // "major", "minor", "Dorian", "Lydian"
    static const std::array<int, 7>& intervals(ScaleMode mode);
    static std::span<const Progression> progressions(ScaleMode mode);
    // How many progressions `profile` plays in `mode`, and the one at `index` (taken modulo).
    static int paletteSize(const StationProfile& profile, ScaleMode mode);
    static const Progression& paletteProgression(const StationProfile& profile, ScaleMode mode, int index);

    // Starts in C, G, D or A, chosen at random.
    HarmonicConductor();
    // Starts at `keyIndex` into keyCycle (taken modulo 7), for reproducible runs.
    explicit HarmonicConductor(int keyIndex);

    HarmonicConductor(const HarmonicConductor&) = delete;
    HarmonicConductor& operator=(const HarmonicConductor&) = delete;

    // Guidance for the next frame. `pace` and `warmth` are clamped to [0, 1]; NaN counts as 0.
    // The station plays with the built-in profile of its id.
    FrameGuidance nextFrame(std::string_view stationID, double pace, double warmth);
    // The same with the station's own profile (from its file). A new profile for the active
    // station applies at once; another station's takes over with that station.
    FrameGuidance nextFrame(std::string_view stationID, const StationProfile& stationProfile, double pace,
                            double warmth);

    // Back to the start of a progression; key, mode, progression and station stay.
    void reset();
    // reset(), and the next progression starts at `keyIndex` into keyCycle (taken modulo 7):
    // a seeded session starts in the key its seed picks.
    void resetInKey(int keyIndex);

    // Asks for a move to the next key at the next chord change. Any thread.
    void requestKeyShift();

    // Musical pace in [0, 1] from the anchor mix and, in automatic mode, the energy signal.
    static double pace(const std::map<std::string, double>& weights, std::optional<double> energySignal,
                       bool isAuto);
    // The same with a station's own anchor paces in place of the built-in ones (by anchor id).
    static double pace(const std::map<std::string, double>& weights, std::optional<double> energySignal,
                       bool isAuto, const std::map<std::string, double>& anchorPaces);
    // The built-in pace of an anchor id.
    static double builtInAnchorPace(std::string_view anchorID);

    static StationProfile profile(std::string_view stationID);
    static ScaleMode desiredMode(const StationProfile& profile, double pace, double warmth);

    // Places `chord` in the key of `tonicPC` as close as possible to the `previous` voicing.
    static Voicing voiceLead(const ChordTemplate& chord, int tonicPC, std::span<const int> previous);

    // Read-outs of the walk (generation thread).
    int keyIndex() const { return keyIndex_; }
    ScaleMode activeMode() const { return activeMode_; }
    int progressionIndex() const { return progressionIndex_; }
    int chordIndex() const { return chordIndex_; }
    int framesInChord() const { return framesInChord_; }
    int phrasesInKey() const { return phrasesInKey_; }
    int pivotTaperingFrames() const { return pivotTaperingFrames_; }
    std::string_view activeStationID() const { return activeStationID_; }
    std::optional<std::string_view> pendingStationID() const;
    std::span<const int> currentVoicing() const;
    bool keyShiftPending() const;

private:
    void trackStation(std::string_view stationID, const StationProfile& stationProfile, double pace, double warmth);
    void fillScale(int tonic);
    float markChordTones(const StationProfile& p, double pace, int chordLength);
    void advance(const StationProfile& p, int chordLength, int tonic, double pace, double warmth);
    void endPhrase(const StationProfile& p, int tonic, double pace, double warmth);
    bool takeKeyShiftRequest();

    mutable std::mutex stateLock_;
    bool pendingKeyShift_ = false;  // guarded by stateLock_

    // Everything below belongs to the generation thread. The station strings keep their
    // capacity so that switching stations does not allocate.
    std::string activeStationID_;
    std::string pendingStationID_;
    bool hasPendingStation_ = false;
    StationProfile activeProfile_{};
    StationProfile pendingProfile_{};
    int pivotTaperingFrames_ = 0;
    int keyIndex_ = 0;
    ScaleMode activeMode_ = ScaleMode::major;
    int progressionIndex_ = 0;
    int chordIndex_ = 0;
    int framesInChord_ = 0;
    int phrasesInKey_ = 0;
    Voicing currentVoicing_{};
    bool hasVoicing_ = false;
    std::array<std::int32_t, FrameGuidance::pitchCount> buffer_;
};

}  // namespace orvane
