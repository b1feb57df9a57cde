/*
 * Drives a chord generator frame by frame, at 25 frames a second, and checks the notes, key, mode
 * and strengths it returns. A nextFrame call takes a station, pace and warmth and advances one
 * shared state: the position in the chord, the chord in the phrase and the phrases in the key.
 * Requests for another key or station are stored when made and land at a chord change, so the
 * tests count frames to hit exact boundaries. Voice leading, pace and the station table are static
 * functions, tested without a running conductor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "Harmony/HarmonicConductor.h"

namespace orvane {
namespace {

using Mode = HarmonicConductor::ScaleMode;
using Voicing = HarmonicConductor::Voicing;

constexpr int defaultChord = 75;  // frames per chord for the default station at pace 0.5
// Four chords make a phrase. The value fits only stations with 75-frame chords at pace 0.5, such
// as warm-analog and classical; jazz and ambient phrases have other lengths.
constexpr int phrase = 4 * defaultChord;

// Feeds the same inputs for the whole run, so a test changes station or mood by calling it again
// on the same conductor, which carries on from the frame where it stopped.
std::vector<FrameGuidance> run(HarmonicConductor& c, int frames, std::string_view station = "warm-analog",
                               double pace = 0.5, double warmth = 0.5) {
    std::vector<FrameGuidance> out;
    for (int i = 0; i < frames; ++i) out.push_back(c.nextFrame(station, pace, warmth));
    return out;
}

// Picks the sounding chord out of the 128-pitch table by code: 2 is a struck chord tone, 3 a held
// one, -1 a scale note outside the chord and 0 a note outside the scale. An empty result means
// that the chord tones rest.
std::vector<int> chordTones(const FrameGuidance& g) {
    std::vector<int> notes;
    for (int p = 0; p < 128; ++p) {
        if (g.notes[static_cast<std::size_t>(p)] >= 2) notes.push_back(p);
    }
    return notes;
}

std::vector<int> voicing(const HarmonicConductor& c) {
    return {c.currentVoicing().begin(), c.currentVoicing().end()};
}

// Frames until the chord that starts now ends (the conductor must be at a chord start).
int chordLength(HarmonicConductor& c, std::string_view station, double pace) {
    int frames = 0;
    // framesInChord is 0 at a chord start as well as after the last frame, so the check has to
    // follow the first step. The cap of 1000 frames ends the loop if the count never comes back to
    // 0.
    do {
        c.nextFrame(station, pace, 0.5);
        ++frames;
    } while (c.framesInChord() != 0 && frames < 1000);
    return frames;
}

TEST(HarmonicConductorVoiceLead, WorkedExampleThroughMajorProgressionZero) {
    const auto& progression = HarmonicConductor::majorProgressions[0];
    const std::vector<Voicing> expected{{48, 55, 59, 64}, {45, 55, 60, 64}, {41, 57, 60, 64}, {43, 59, 62, 64}};
    std::vector<int> previous;
    for (std::size_t i = 0; i < 4; ++i) {
        // Each voicing is the starting point of the next, so the chords must be led in order; the
        // empty first one means the default position. From the first chord to the second only one
        // upper voice moves, 59 to 60.
        Voicing v = HarmonicConductor::voiceLead(progression[i], 0, previous);
        EXPECT_EQ(v, expected[i]) << "chord " << i;
        previous.assign(v.begin(), v.end());
    }
}

TEST(HarmonicConductorVoiceLead, BassTiesGoToTheLowerNoteAndStayInRange) {
    // Bass pitch class D (2) with target 44: 38 is out of range, 50 is the only candidate.
    EXPECT_EQ(HarmonicConductor::voiceLead({2, {5, 9, 0}}, 0, std::vector<int>{44})[0], 50);
    // Bass pitch class F (5): 41 and 53 are 6 away from 47; the lower wins.
    EXPECT_EQ(HarmonicConductor::voiceLead({5, {9, 0, 4}}, 0, std::vector<int>{47})[0], 41);
    // A short previous voicing keeps its bass target but uses the default upper voices.
    EXPECT_EQ(HarmonicConductor::voiceLead({0, {4, 7, 11}}, 0, std::vector<int>{52, 90}),
              (Voicing{48, 55, 59, 64}));
    // The bass range of 41 to 54 holds 14 pitches, so only two pitch classes have two candidates
    // and the others have one. Upper voices keep to 52 to 71 in rising order, and two of them may
    // share a pitch. Running through all twelve tonics makes the pitch classes wrap past 11, hence
    // the modulo in the bass check.
    for (int tonic = 0; tonic < 12; ++tonic) {
        for (const auto& chord : HarmonicConductor::lydianProgressions[1]) {
            Voicing v = HarmonicConductor::voiceLead(chord, tonic, {});
            EXPECT_GE(v[0], 41);
            EXPECT_LE(v[0], 54);
            EXPECT_EQ(v[0] % 12, (chord.bass + tonic) % 12);
            EXPECT_TRUE(v[1] <= v[2] && v[2] <= v[3]);
            EXPECT_GE(v[1], 52);
            EXPECT_LE(v[3], 71);
        }
    }
}

TEST(HarmonicConductor, FrameVoicingsFollowTheProgressionAndChangeOnlyAtChordStarts) {
    HarmonicConductor c(0);
    auto frames = run(c, phrase);
    const std::vector<std::vector<int>> expected{
        {48, 55, 59, 64}, {45, 55, 60, 64}, {41, 57, 60, 64}, {43, 59, 62, 64}};
    // Integer division maps frames 0 to 74 to the first chord, 75 to 149 to the second and so on,
    // so a change that comes one frame early or late fails at that very frame.
    for (int f = 0; f < phrase; ++f) {
        ASSERT_EQ(chordTones(frames[static_cast<std::size_t>(f)]), expected[static_cast<std::size_t>(f / defaultChord)])
            << "frame " << f;
    }
    EXPECT_EQ(frames[0].summary, "C major");
    EXPECT_DOUBLE_EQ(frames[0].chordSeconds, 3.0);
    EXPECT_FLOAT_EQ(frames[0].styleCeiling, 3.8f);
}

TEST(HarmonicConductor, ScaleTableMarksTheKeyOverAllPitches) {
    HarmonicConductor c(6);  // E♭
    FrameGuidance g = c.nextFrame("jazz", 0.5, 0.5);
    EXPECT_EQ(g.summary, "E\u266D Dorian");
    // Pitch classes of E♭ Dorian: E♭ F G♭ A♭ B♭ C D♭.
    const std::array<bool, 12> inDorianEFlat{true, true,  false, true, false, true,
                                             true, false, true,  false, true, false};
    for (int p = 0; p < 128; ++p) {
        int code = g.notes[static_cast<std::size_t>(p)];
        // The codes for chord tones do not tell whether a pitch is in the scale, so they are
        // skipped here and checked against the scale after the loop.
        if (code >= 2) continue;
        EXPECT_EQ(code, inDorianEFlat[static_cast<std::size_t>(p % 12)] ? -1 : 0) << "pitch " << p;
    }
    for (int note : chordTones(g)) EXPECT_TRUE(inDorianEFlat[static_cast<std::size_t>(note % 12)]);
}

TEST(HarmonicConductor, ChordToneCodesStartThenHold) {
    struct Case {
        const char* station;
        double pace;
        std::vector<int> codesOfFirstThreeFrames;
    };
    // A struck chord carries code 2 for its first two frames and 3 from then on. Pace 0.3 still
    // strikes, while 0.29 holds from the first frame.
    const std::vector<Case> cases{
        {"warm-analog", 0.5, {2, 2, 3}},
        {"warm-analog", 0.29, {3, 3, 3}},  // slow music holds from the start
        {"warm-analog", 0.3, {2, 2, 3}},
        {"ambient", 0.5, {3, 3, 3}},  // profile holds chord tones
    };
    for (const Case& tc : cases) {
        HarmonicConductor c(0);
        auto frames = run(c, 3, tc.station, tc.pace);
        for (std::size_t f = 0; f < 3; ++f) {
            auto tones = chordTones(frames[f]);
            // Without this check an empty chord would pass, because the loop over its tones would
            // compare nothing.
            ASSERT_EQ(tones.size(), 4u);
            for (int note : tones) {
                EXPECT_EQ(frames[f].notes[static_cast<std::size_t>(note)], tc.codesOfFirstThreeFrames[f])
                    << tc.station << " pace " << tc.pace << " frame " << f;
            }
        }
    }
}

TEST(HarmonicConductor, ChordLengthFollowsPaceAndProfile) {
    struct Case {
        const char* station;
        double pace;
        int frames;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The lengths fit the profile's frames times 1 + 0.9 * (0.5 - pace) below pace 0.5 and 1 -
    // 0.64 * (pace - 0.5) above it, rounded. Ambient at 0.14 gives 125 * 1.324 = 165.5, so 166;
    // lofi at 1.0 gives 64 * 0.68 = 43.52, so 44.
    const std::vector<Case> cases{
        {"warm-analog", 0.5, 75}, {"warm-analog", 1.0, 51}, {"warm-analog", 0.0, 109},
        {"lofi", 1.0, 44},        {"jazz", 0.5, 64},        {"ambient", 0.5, 125},
        {"warm-analog", 7.0, 51},  // clamped
        {"warm-analog", -3.0, 109}, {"warm-analog", nan, 109},  // NaN counts as 0
        {"ambient", 0.14, 166},  // 165.5 rounds away from zero
        {"ambient", 0.38, 139},  // 138.5 likewise
        {"warm-analog", 0.75, 63},  // 63.0
    };
    for (const Case& tc : cases) {
        HarmonicConductor c(0);
        FrameGuidance first = c.nextFrame(tc.station, tc.pace, 0.5);
        EXPECT_DOUBLE_EQ(first.chordSeconds, tc.frames / 25.0) << tc.station << " pace " << tc.pace;
        // The first frame was already taken to read chordSeconds, so chordLength counts the
        // remaining ones and 1 is added. This ties the announced length to the number of frames
        // actually played.
        EXPECT_EQ(1 + chordLength(c, tc.station, tc.pace), tc.frames) << tc.station << " pace " << tc.pace;
    }
}

TEST(HarmonicConductor, NoChordIsShorterThanFortyFrames) {
    for (const char* station : {"warm-analog", "classical", "ambient", "lofi", "lofi-hiphop", "jazz", "acoustic"}) {
        for (int i = 0; i <= 20; ++i) {
            HarmonicConductor c(0);
            // Multiplying by 25 turns seconds back into frames, and the tolerance absorbs the
            // rounding of that division. The shortest profiles here have 64 frames and come down
            // to 44 at pace 1.
            EXPECT_GE(c.nextFrame(station, i / 20.0, 0.5).chordSeconds * 25, 40.0 - 1e-9) << station;
        }
    }
}

TEST(HarmonicConductor, CadenceRestsChordTonesInTheSecondHalfOfEveryOtherPhraseEnd) {
    HarmonicConductor c(0);
    auto frames = run(c, 2 * phrase);
    const std::size_t closingChord = phrase + 3 * defaultChord;  // last chord of the second phrase
    auto isCadence = [&](std::size_t f) { return chordTones(frames[f]).empty(); };
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // Half of 75 is 37 in integers, so the rest runs from frame 525 + 37 = 562 to 599. The
        // first phrase plays its closing chord to the end, which is why two phrases are needed to
        // see a cadence.
        bool expected = f >= closingChord + defaultChord / 2;  // frame 37 of the chord on
        ASSERT_EQ(isCadence(f), expected) << "frame " << f;
        EXPECT_FLOAT_EQ(frames[f].noteStrength, expected ? 1.8f * 0.72f : 1.8f) << "frame " << f;
    }
}

TEST(HarmonicConductor, KeyLastsFourPhrasesWithNewProgressionEverySecondPhrase) {
    HarmonicConductor c(1);  // G
    std::vector<std::pair<int, int>> keyAndProgression;
    for (int p = 0; p < 5; ++p) {
        // The pair is read before each phrase is played, so the list shows the state at five
        // phrase starts. When the key changes the progression moves on to 2 and does not return to
        // 0.
        keyAndProgression.emplace_back(c.keyIndex(), c.progressionIndex());
        run(c, phrase);
    }
    const std::vector<std::pair<int, int>> expected{{1, 0}, {1, 0}, {1, 1}, {1, 1}, {2, 2}};
    EXPECT_EQ(keyAndProgression, expected);
    EXPECT_EQ(c.nextFrame("warm-analog", 0.5, 0.5).summary, "D major");
}

TEST(HarmonicConductor, KeyShiftLandsAtTheNextChordChangeAndTapersWithoutCompounding) {
    HarmonicConductor c(0);
    run(c, defaultChord + 10);  // into the second chord
    c.requestKeyShift();
    EXPECT_TRUE(c.keyShiftPending());
    // These 65 frames complete the second chord. The state moves on while the last frame of a
    // chord is produced, so the getters below already show the new key although every summary
    // returned still says C major.
    auto rest = run(c, defaultChord - 10);  // up to the end of the second chord
    for (const auto& g : rest) EXPECT_EQ(g.summary, "C major");
    EXPECT_FALSE(c.keyShiftPending());
    EXPECT_EQ(c.keyIndex(), 1);
    EXPECT_EQ(c.progressionIndex(), 1);
    // The shift cuts the old phrase short after its second chord: the new key opens with chord 0
    // of the next progression and a phrase count of 0.
    EXPECT_EQ(c.chordIndex(), 0);
    EXPECT_EQ(c.phrasesInKey(), 0);

    auto after = run(c, 20);
    EXPECT_EQ(after[0].summary, "G major");
    for (std::size_t f = 0; f < after.size(); ++f) {
        // For 18 frames the strength is 1.8 * 0.68 = 1.224, taken from the profile's value each
        // time. Scaling the previous frame instead would already give about 0.83 on the second
        // frame.
        EXPECT_FLOAT_EQ(after[f].noteStrength, f < 18 ? 1.8f * 0.68f : 1.8f) << "frame " << f;
    }
    // Tapering marks the chord tones as held from the first frame.
    for (int note : chordTones(after[0])) EXPECT_EQ(after[0].notes[static_cast<std::size_t>(note)], 3);
}

TEST(HarmonicConductor, KeyShiftCanBeRequestedFromAnotherThread) {
    HarmonicConductor c(0);
    // The join completes the request before the first frame is taken, so the result does not
    // depend on thread timing and the shift must land after exactly one chord.
    std::thread([&] { c.requestKeyShift(); }).join();
    run(c, defaultChord);
    EXPECT_EQ(c.keyIndex(), 1);
}

TEST(HarmonicConductor, StationChangeWaitsForTheChordToRunItsFullLength) {
    HarmonicConductor c(2);  // D
    run(c, 30, "warm-analog");
    // The request comes 30 frames into the chord, and the 45 frames left still play in the old
    // station's mode, length and strength. Only the last of them makes jazz the active station.
    auto pending = run(c, defaultChord - 30, "jazz");
    EXPECT_FALSE(c.pendingStationID().has_value());
    EXPECT_EQ(c.activeStationID(), "jazz");
    for (std::size_t f = 0; f < pending.size(); ++f) {
        EXPECT_EQ(pending[f].summary, "D major");
        EXPECT_DOUBLE_EQ(pending[f].chordSeconds, 3.0);
        EXPECT_FALSE(chordTones(pending[f]).empty());
        // 25 tapered frames from the request on, each from the profile's value.
        EXPECT_FLOAT_EQ(pending[f].noteStrength, f < 25 ? 1.8f * 0.68f : 1.8f) << "frame " << f;
    }
    EXPECT_EQ(c.keyIndex(), 2);
    EXPECT_EQ(c.progressionIndex(), 0);
    EXPECT_EQ(c.chordIndex(), 0);

    // Landing starts a second taper, 20 frames long and based on the new station's strength: 1.5 *
    // 0.68 = 1.02. The tonic stays D, and only the mode and the chord length change with the
    // station.
    auto pivot = run(c, 21, "jazz");
    EXPECT_EQ(pivot[0].summary, "D Dorian");
    EXPECT_DOUBLE_EQ(pivot[0].chordSeconds, 64 / 25.0);
    for (std::size_t f = 0; f < pivot.size(); ++f) {
        EXPECT_FLOAT_EQ(pivot[f].noteStrength, f < 20 ? 1.5f * 0.68f : 1.5f) << "frame " << f;
    }
}

TEST(HarmonicConductor, StationChangeAtAChordStartStillWaitsAFullChord) {
    HarmonicConductor c(0);
    c.nextFrame("warm-analog", 0.5, 0.5);
    run(c, defaultChord - 1);  // the rest of the first chord; framesInChord is 0 now
    // Every frame of this chord asks for ambient, yet it keeps the old length of 75 and not
    // ambient's 125, even though none of its frames had been played at the time of the request.
    EXPECT_EQ(chordLength(c, "ambient", 0.5), defaultChord);
    EXPECT_EQ(c.activeStationID(), "ambient");
    EXPECT_EQ(c.activeMode(), Mode::lydian);
}

TEST(HarmonicConductor, PendingChangeIsKeptWhenTheActiveStationIsAskedForAgain) {
    HarmonicConductor c(0);
    run(c, 10, "warm-analog");
    run(c, 5, "classical");
    // The taper began with the first classical frame, so these 10 frames bring it to 15 of its 25.
    run(c, 10, "warm-analog");
    ASSERT_TRUE(c.pendingStationID().has_value());
    EXPECT_EQ(*c.pendingStationID(), "classical");
    EXPECT_EQ(c.pivotTaperingFrames(), 25 - 15);  // not restarted by the repeat of the active id
    // The active station's id is passed right up to the chord end and classical still takes over:
    // going back to the old id does not cancel a change once it is pending.
    run(c, defaultChord - 25, "warm-analog");
    EXPECT_EQ(c.activeStationID(), "classical");
}

TEST(HarmonicConductor, CadenceWhileAStationChangeIsPendingStartsAtFrameNineteen) {
    HarmonicConductor c(0);
    run(c, phrase + 3 * defaultChord);  // start of the closing chord of the second phrase
    ASSERT_EQ(c.chordIndex(), 3);
    ASSERT_EQ(c.phrasesInKey(), 1);
    auto frames = run(c, defaultChord, "jazz");
    for (std::size_t f = 0; f < frames.size(); ++f) {
        bool cadence = chordTones(frames[f]).empty();
        // With a change pending the rest starts about a quarter into the chord, 75 / 4 = 18.75,
        // and not at frame 37.
        EXPECT_EQ(cadence, f >= 19) << "frame " << f;
        // The two reductions multiply where they overlap. Frames 19 to 24 are both resting and
        // tapered, which gives 1.8 * 0.72 * 0.68, about 0.88; from frame 25 on only the 0.72 is
        // left.
        float expected = 1.8f * (cadence ? 0.72f : 1.0f) * (f < 25 ? 0.68f : 1.0f);
        EXPECT_FLOAT_EQ(frames[f].noteStrength, expected) << "frame " << f;
    }
    EXPECT_EQ(c.activeStationID(), "jazz");
    EXPECT_EQ(c.phrasesInKey(), 1);  // a pivot leaves the phrase count alone
}

TEST(HarmonicConductor, KeyShiftRequestedWithAPendingStationChangeIsDropped) {
    HarmonicConductor c(0);
    run(c, 10, "warm-analog");
    c.requestKeyShift();
    // Both requests wait for the same chord end. The station change wins there and clears the key
    // shift, which is not carried over to the next chord.
    run(c, defaultChord - 10, "lofi-hiphop");
    EXPECT_EQ(c.activeStationID(), "lofi-hiphop");
    EXPECT_EQ(c.keyIndex(), 0);
    EXPECT_FALSE(c.keyShiftPending());
    // At 64 frames a chord, 200 frames pass three chord changes but stay well short of the four
    // phrases after which the key would move by itself.
    run(c, 200, "lofi-hiphop");  // several more chord changes: the request is gone
    EXPECT_EQ(c.keyIndex(), 0);
}

TEST(HarmonicConductor, FirstCallPicksTheDesiredModeOfTheStation) {
    struct Case {
        const char* station;
        double pace;
        double warmth;
        Mode mode;
    };
    // The alternate mode is chosen when warmth is above 0.65 or the pace is slow. Classical turns
    // minor at pace 0.2 with warmth 0.5, but stays major at pace 0.34 with warmth exactly 0.65.
    // Ambient has Lydian in both places, so its mood never shows.
    const std::vector<Case> cases{
        {"ambient", 0.0, 0.5, Mode::lydian},   {"ambient", 1.0, 1.0, Mode::lydian},
        {"classical", 0.5, 0.7, Mode::minor},  {"classical", 0.2, 0.5, Mode::minor},
        {"classical", 0.34, 0.65, Mode::major}, {"warm-analog", 0.5, 0.9, Mode::dorian},
        {"lofi-hiphop", 0.5, 0.5, Mode::dorian}, {"Classical", 0.5, 0.9, Mode::dorian},  // ids are case-sensitive
    };
    for (const Case& tc : cases) {
        HarmonicConductor c(0);
        c.nextFrame(tc.station, tc.pace, tc.warmth);
        EXPECT_EQ(c.activeMode(), tc.mode) << tc.station << " pace " << tc.pace << " warmth " << tc.warmth;
    }
}

TEST(HarmonicConductor, MoodMovesToTheOtherModeAfterTwoPhrasesThroughTheRelativeKey) {
    struct Case {
        const char* station;
        int keyIndex;
        double warmth;  // at the first frame; flipped across 0.65 from then on
        Mode modeAfter;
        int keyIndexAfter;
        const char* summaryAfter;
    };
    // Between major and minor the tonic moves to the relative key, three semitones down from C to
    // A or three up from C to E flat. The key index therefore jumps within the cycle, while the
    // set of scale notes stays the same.
    const std::vector<Case> cases{
        {"classical", 0, 0.5, Mode::minor, 3, "A minor"},     // C major → A minor
        {"classical", 1, 0.5, Mode::minor, 0, "C minor"},     // G major → E minor is not in the cycle
        {"classical", 3, 0.9, Mode::major, 0, "C major"},     // A minor → C major
        {"classical", 0, 0.9, Mode::major, 6, "E\u266D major"},  // C minor → E♭ major
        {"warm-analog", 2, 0.5, Mode::dorian, 2, "D Dorian"},  // other pairs keep the key
    };
    for (const Case& tc : cases) {
        HarmonicConductor c(tc.keyIndex);
        const double flipped = tc.warmth > 0.65 ? 0.5 : 0.9;
        // The very first frame sets the mode without any wait. Passing the flipped warmth from the
        // second frame on makes it a change of mood, which has to wait until two phrases are over.
        c.nextFrame(tc.station, 0.5, tc.warmth);  // settles the first mode
        const Mode before = c.activeMode();
        // With the frame above this makes 300 frames, one whole phrase. The next run completes the
        // second phrase, and the move happens on its last frame.
        run(c, phrase - 1, tc.station, 0.5, flipped);  // one phrase: too early to move
        EXPECT_EQ(c.activeMode(), before) << tc.station;
        EXPECT_EQ(c.keyIndex(), tc.keyIndex) << tc.station;
        run(c, phrase, tc.station, 0.5, flipped);
        EXPECT_EQ(c.activeMode(), tc.modeAfter) << tc.station;
        EXPECT_EQ(c.keyIndex(), tc.keyIndexAfter) << tc.station;
        EXPECT_EQ(c.progressionIndex(), 0);
        EXPECT_EQ(c.phrasesInKey(), 0);
        EXPECT_EQ(c.nextFrame(tc.station, 0.5, flipped).summary, tc.summaryAfter) << tc.station;
    }
}

TEST(HarmonicConductor, ResetRestartsTheProgressionAndKeepsKeyModeAndStation) {
    HarmonicConductor c(0);
    run(c, 10, "classical", 0.5, 0.9);
    // Together with the 10 frames above this is two phrases and 30 frames, so the reset comes in
    // the middle of a chord. The jazz frames that follow leave a station change pending and its
    // taper running, giving the reset something to clear.
    run(c, 2 * phrase + 20, "classical", 0.5, 0.9);
    run(c, 5, "jazz");
    c.requestKeyShift();
    const int key = c.keyIndex();
    const int progression = c.progressionIndex();
    c.reset();
    EXPECT_EQ(c.chordIndex(), 0);
    EXPECT_EQ(c.framesInChord(), 0);
    EXPECT_EQ(c.phrasesInKey(), 0);
    EXPECT_EQ(c.pivotTaperingFrames(), 0);
    EXPECT_TRUE(c.currentVoicing().empty());
    EXPECT_FALSE(c.pendingStationID().has_value());
    EXPECT_EQ(c.activeStationID(), "classical");
    EXPECT_EQ(c.activeMode(), Mode::minor);
    EXPECT_EQ(c.keyIndex(), key);
    EXPECT_EQ(c.progressionIndex(), progression);
    // A reset drops a pending station change but keeps a requested key shift.
    EXPECT_TRUE(c.keyShiftPending());
    // The next frame voices the first chord afresh, from the default position.
    c.nextFrame("classical", 0.5, 0.9);
    const auto& chord = HarmonicConductor::progressions(Mode::minor)[static_cast<std::size_t>(progression)][0];
    // The empty previous voicing stands for the default position, so voices left over from before
    // the reset could not be relied on to give the same chord.
    Voicing fresh = HarmonicConductor::voiceLead(chord, HarmonicConductor::keyCycle[static_cast<std::size_t>(key)], {});
    EXPECT_EQ(voicing(c), std::vector<int>(fresh.begin(), fresh.end()));
}

TEST(HarmonicConductor, InitialKeyIsOneOfTheFirstFour) {
    std::array<int, 4> seen{};
    // With an even draw, 200 conductors miss a given one of the four keys with a probability of
    // 0.75^200, about 1e-25, so the counts below do not fail by chance.
    for (int i = 0; i < 200; ++i) {
        HarmonicConductor c;
        ASSERT_GE(c.keyIndex(), 0);
        ASSERT_LE(c.keyIndex(), 3);
        ++seen[static_cast<std::size_t>(c.keyIndex())];
    }
    for (int count : seen) EXPECT_GT(count, 0);
    // A given index wraps around the seven keys: 9 - 7 = 2 and -1 + 7 = 6.
    EXPECT_EQ(HarmonicConductor(9).keyIndex(), 2);
    EXPECT_EQ(HarmonicConductor(-1).keyIndex(), 6);
}

TEST(HarmonicConductorPace, WeightsAnchorsAndBlendsTheEnergySignal) {
    struct Case {
        std::map<std::string, double> weights;
        std::optional<double> energy;
        bool isAuto;
        double pace;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Pace is the weighted mean of the anchors' paces, 1.0 for energy and 0.25 for focus, or 0.5
    // when no weight is usable. Automatic mode mixes in the signal as 0.7 * mean + 0.3 * signal.
    // The result is clamped, not the signal: late_night with -5.0 must give 0, while a signal
    // first raised to 0 would leave 0.7 * 0.05 = 0.035.
    const std::vector<Case> cases{
        {{{"energy", 1}}, 0.0, true, 0.7},
        {{}, std::nullopt, false, 0.5},
        {{{"energy", 1}}, 0.0, false, 1.0},  // the signal counts only in automatic mode
        {{{"energy", 1}}, std::nullopt, true, 1.0},
        {{{"late_night", 1}, {"focus", 1}}, std::nullopt, false, 0.15},
        {{{"evening", 3}, {"airy", 1}}, std::nullopt, false, (3 * 0.4 + 0.55) / 4},
        {{{"piano", 2}, {"energy", 0}, {"focus", -1}}, std::nullopt, false, 0.5},  // only positive weights
        {{{"energy", 1}}, 5.0, true, 1.0},  // clamped
        {{{"late_night", 1}}, -5.0, true, 0.0},
        {{{"energy", nan}, {"focus", 1}}, nan, true, 0.25},  // not-a-number counts as absent
    };
    for (const Case& tc : cases) {
        EXPECT_NEAR(HarmonicConductor::pace(tc.weights, tc.energy, tc.isAuto), tc.pace, 1e-12);
    }
}

TEST(HarmonicConductorProfile, StationTable) {
    using P = HarmonicConductor::StationProfile;
    struct Case {
        const char* id;
        P profile;
    };
    // The third field is the chord length in frames at pace 0.5. An id outside the table gets the
    // same values as warm-analog, and since ids are matched exactly, JAZZ is such an id.
    const std::vector<Case> cases{
        {"classical", {Mode::major, Mode::minor, 75, 1.9f, 3.8f, false}},
        {"ambient", {Mode::lydian, Mode::lydian, 125, 1.6f, 3.8f, true}},
        {"lofi", {Mode::dorian, Mode::dorian, 64, 1.7f, 3.8f, false}},
        {"lofi-hiphop", {Mode::dorian, Mode::dorian, 64, 1.7f, 3.8f, false}},
        {"jazz", {Mode::dorian, Mode::dorian, 64, 1.5f, 3.8f, false}},
        {"acoustic", {Mode::major, Mode::minor, 75, 1.8f, 3.8f, false}},
        {"warm-analog", {Mode::major, Mode::dorian, 75, 1.8f, 3.8f, false}},
        {"JAZZ", {Mode::major, Mode::dorian, 75, 1.8f, 3.8f, false}},
    };
    for (const Case& tc : cases) {
        P p = HarmonicConductor::profile(tc.id);
        EXPECT_EQ(p.primaryMode, tc.profile.primaryMode) << tc.id;
        EXPECT_EQ(p.alternateMode, tc.profile.alternateMode) << tc.id;
        EXPECT_EQ(p.chordFrames, tc.profile.chordFrames) << tc.id;
        EXPECT_EQ(p.noteStrength, tc.profile.noteStrength) << tc.id;
        EXPECT_EQ(p.styleCeiling, tc.profile.styleCeiling) << tc.id;
        EXPECT_EQ(p.holdChordTones, tc.profile.holdChordTones) << tc.id;
    }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// A station's own profile: it plays from the first frame, a new profile of the active station
// applies at once, and another station's profile waits for that station to take over.
TEST(HarmonicConductorProfiles, AStationsOwnProfileIsPlayed) {
    HarmonicConductor c(0);
    HarmonicConductor::StationProfile slow{Mode::lydian, Mode::lydian, 100, 1.2f, 3.8f, true};
    FrameGuidance g = c.nextFrame("mine", slow, 0.5, 0.5);
    EXPECT_EQ(g.summary, "C Lydian");
    EXPECT_DOUBLE_EQ(g.chordSeconds, 4.0);
    EXPECT_FLOAT_EQ(g.noteStrength, 1.2f);
    EXPECT_EQ(g.notes[48], HarmonicConductor::chordToneHeld);  // held from the first frame

    // Only the chord length differs. The second frame already reports 150 / 25 = 6 seconds, so a
    // new profile under the active id stretches the chord that is sounding.
    HarmonicConductor::StationProfile edited = slow;
    edited.chordFrames = 150;
    EXPECT_DOUBLE_EQ(c.nextFrame("mine", edited, 0.5, 0.5).chordSeconds, 6.0);

    HarmonicConductor::StationProfile other{Mode::minor, Mode::minor, 50, 1.5f, 3.8f, false};
    // Two frames of this chord have been played. The loop adds those that still report 6 seconds;
    // the first frame of the new station reports 50 / 25 = 2 and ends it uncounted, so the total
    // is the whole edited chord.
    int frames = 2;
    while (c.nextFrame("next", other, 0.5, 0.5).chordSeconds == 6.0) ++frames;
    EXPECT_EQ(frames, 150) << "the other station took over at the chord change";
    EXPECT_EQ(c.activeStationID(), "next");
    EXPECT_EQ(c.activeMode(), Mode::minor);
    // Without a profile of its own a station plays the built-in one of its id.
    EXPECT_EQ(HarmonicConductor(0).nextFrame("ambient", 0.5, 0.5).chordSeconds, 5.0);
}

TEST(HarmonicConductorProfiles, APaletteAndChordBoundsShapeTheWalk) {
    HarmonicConductor::StationProfile p = HarmonicConductor::profile("warm-analog");
    p.progressionMasks[static_cast<std::size_t>(Mode::major)] = 0b0100;  // only progression 2: F C Dm G
    // Bit n of a mode's mask admits progression n, so a single set bit leaves a palette of one.
    // Masks are kept per mode, which is why minor still has its three progressions.
    EXPECT_EQ(HarmonicConductor::paletteSize(p, Mode::major), 1);
    EXPECT_EQ(HarmonicConductor::paletteSize(p, Mode::minor), 3);  // an unrestricted mode
    HarmonicConductor c(0);
    std::vector<int> basses;
    for (int frame = 0; frame < 12 * defaultChord; ++frame) {
        FrameGuidance g = c.nextFrame("mine", p, 0.5, 0.5);
        // Takes one bass note per chord, at its second frame. Twelve chords are three phrases, one
        // short of the key change, so the pitch classes can be compared in C throughout.
        if (frame % defaultChord == 1 && c.activeMode() == Mode::major) basses.push_back(c.currentVoicing()[0] % 12);
    }
    // Three phrases of the same progression: F, C, D, G in C major, even where the full table
    // would have moved on to the next progression after two.
    ASSERT_EQ(basses.size(), 12u);
    for (std::size_t i = 0; i < basses.size(); ++i) EXPECT_EQ(basses[i], (std::array<int, 4>{5, 0, 2, 7})[i % 4]) << i;

    // The bounds act on the length after pace has scaled it: 51 rises to 60, 109 falls to 90, and
    // 75 lies between them and stays.
    HarmonicConductor::StationProfile bounded = HarmonicConductor::profile("warm-analog");
    bounded.shortestChordFrames = 60;
    bounded.longestChordFrames = 90;
    EXPECT_EQ(HarmonicConductor(0).nextFrame("b", bounded, 1.0, 0.5).chordSeconds, 60.0 / 25);  // 51 unbounded
    EXPECT_EQ(HarmonicConductor(0).nextFrame("b", bounded, 0.0, 0.5).chordSeconds, 90.0 / 25);  // 109 unbounded
    EXPECT_EQ(HarmonicConductor(0).nextFrame("b", bounded, 0.5, 0.5).chordSeconds, 3.0);
}

TEST(HarmonicConductorProfiles, OwnAnchorPacesReplaceTheBuiltInOnes) {
    const std::map<std::string, double> weights{{"energy", 0.5}, {"riff", 0.5}};
    // An anchor without a known pace counts as 0.5, so riff gives 0.5 * 1.0 + 0.5 * 0.5 = 0.75.
    // Own paces replace the built-in ones name by name: when only riff is given, energy keeps 1.0
    // and the mean is 0.5 * 1.0 + 0.5 * 0.1 = 0.55.
    EXPECT_DOUBLE_EQ(HarmonicConductor::pace(weights, std::nullopt, false), 0.75);
    EXPECT_DOUBLE_EQ(HarmonicConductor::pace(weights, std::nullopt, false, {{"energy", 0.2}, {"riff", 0.9}}), 0.55);
    EXPECT_DOUBLE_EQ(HarmonicConductor::pace(weights, std::nullopt, false, {{"riff", 0.1}}), 0.55);
}

}  // namespace
}  // namespace orvane
