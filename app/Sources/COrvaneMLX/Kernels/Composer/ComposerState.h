#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "COrvaneMLX/Kernels/Composer/StyleFeatures.h"

namespace orvane::mlx::composer {

// The composer's recurrent state, one plain record per state array so that a step copies
// arrays in and out without any parsing. Every field is four bytes wide.

// state_0 (uint32 [4]): the random generator, xoshiro128**.
struct RandomState {
    std::array<std::uint32_t, 4> words{0x9E3779B9u, 0x243F6A88u, 0xB7E15162u, 0x6A09E667u};
};

// state_1 (int32): the clock, the harmony being played and what each voice last did.
struct ClockState {
    std::int32_t step = 0;          // frames since the start of the stream
    std::int32_t tick = 0;          // sixteenth notes since the start of the stream
    std::int32_t started = 0;       // 0 in a fresh state: features take their target at once
    std::int32_t chordMask = 0;     // pitch classes of the chord being played (bit per class)
    std::int32_t scaleMask = 0;     // pitch classes of the scale being played
    std::int32_t rootClass = 0;     // root of the chord being played
    std::int32_t tonic = 3;         // tonic of the composer's own harmony
    std::int32_t degree = 0;        // position in the composer's own progression
    std::int32_t ticksInChord = 0;
    std::int32_t melodyLast = 72;
    std::int32_t bassLast = 40;
    std::int32_t counterLast = 55;
    std::int32_t leadFamily = -1;   // family of the current two-bar phrase (−1: none)
    std::int32_t phraseRests = 0;   // 1 while the current phrase breathes
    std::array<std::int32_t, 4> voicing{-1, -1, -1, -1};  // the sustained chord
    std::array<std::int32_t, 16> expression{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

    // The bar follows the conductor: a chord start is a bar line (or half-bar line), and the
    // tempo is set so that the measured chord length fills whole bars.
    std::int32_t framesInChord = 0;  // frames since the last chord start
    std::int32_t chordFrames = 0;    // length of the last whole chord in frames (0: unknown)
    std::int32_t halfBarsPerChord = 0;
    std::int32_t chordCount = 0;     // chord starts since the start of the stream
    std::int32_t startCodes = 0;     // 1 when the last frame carried start-of-chord codes
    std::int32_t barLineOffset = -1; // where a bar or half-bar line fell in the last block (−1: none)

    // Long form: a section of one to three minutes with its own arrangement.
    std::int32_t sectionBarsLeft = 0;
    std::int32_t sectionCount = 0;
    std::int32_t sectionKind = 0;    // Composer::SectionKind
    std::int32_t sectionMuted = 0;   // bit per family, bit 9 the drums: who rests in this section

    // Lines with memory: the lead's motif of the current phrase pair, repeated with variation.
    std::int32_t phraseCount = 0;    // two-bar phrases since the start
    std::int32_t motifLength = 0;    // notes held in `motif`
    std::int32_t motifRecording = 0; // 1 while the phrase writes a new motif
    std::int32_t phraseAnchor = -1;  // the pitch the phrase's motif steps count from (−1: not yet)
    std::array<std::int32_t, 12> motif{};  // per note: tick in phrase | (scale steps + 64) << 8 | length index << 16

    // Form: the stream's first motif is its theme, and every third section brings it back
    // with the opening's arrangement; drummed music rests at least every few minutes.
    std::int32_t barsSinceBreakdown = 0;
    std::int32_t fillKind = 0;       // which fill leads into the coming phrase of chords
    std::int32_t themeLength = 0;    // notes held in `theme` (0: not yet stated)
    std::int32_t themeReturns = 0;   // 1 while a section plays the theme again
    std::array<std::int32_t, 12> theme{};

    // The composer's own voicing of the conductor's chords: a register that wanders from
    // chord to chord and section to section, close or open, so that the same chord a cycle
    // of the conductor later is voiced anew.
    std::int32_t voicingLift = 0;    // semitones the chord voices sit above their usual place
    std::int32_t voicingOpen = 0;    // 1: the middle voice an octave up (an open voicing)
    std::int32_t motifAnchor = -1;   // the pitch the motif was stated from: its exact repeat's (−1: none)
    // The bass's own register, wandering on the composer's clock like the chord voices' but
    // apart from them, so the same chord's bass a cycle later sits elsewhere.
    std::int32_t bassLift = 0;       // semitones the bass sits above its usual place
    std::int32_t motifPeriods = 0;   // four-phrase periods the current motif has led
    // A colour the composer adds to its voicing of the conductor's chords, a scale tone this
    // many semitones above the root (0: none; 2 a ninth, 9 a sixth, 10 or 11 a seventh).
    std::int32_t voicingColour = 0;
    std::int32_t ticksSinceAttack = 0;  // sixteenths since a voice other than the drums struck a note
};

// state_2 (int32 [64, 4]): the notes that sound, with the samples they have left.
struct NoteTable {
    enum Role : std::int32_t { free = 0, harmony, melody, comp, bass, drums, counter };
    struct Note {
        std::int32_t channel = 0;
        std::int32_t pitch = 0;
        std::int32_t remaining = 0;  // samples from the start of the next block
        std::int32_t role = free;
    };
    static constexpr std::size_t capacity = 64;
    std::array<Note, capacity> notes{};
};

// state_3 (float32): the style as it glides toward the conditioning, and the tick clock.
struct FeatureState {
    StyleVector smoothed{};
    float samplesToTick = 0;  // samples from the start of the next block to the next tick
    float recentVelocity = 0;  // the loudest recent note of the band (not the drums), dying away
    float tickSamples = 0;    // length of an unswung sixteenth (0: from the style's tempo)
    // The section's arrangement as it sounds now: a gain per family and for the drums that
    // glides toward 0 (resting) or 1, and the section's density, register and dynamics.
    std::array<float, 10> sectionGain{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    float sectionDensity = 0;
    float sectionRegister = 0;
    float sectionDynamics = 1;
    float phraseDynamics = 1;
    StyleVector lastTarget{};  // the style the last frame asked for: a jump from it is a switch
};

static_assert(std::is_trivially_copyable_v<ClockState> && sizeof(ClockState) % 4 == 0);
static_assert(std::is_trivially_copyable_v<NoteTable> && sizeof(NoteTable) == NoteTable::capacity * 16);
static_assert(std::is_trivially_copyable_v<FeatureState> && sizeof(FeatureState) % 4 == 0);

struct ComposerState {
    RandomState random;
    ClockState clock;
    NoteTable notes;
    FeatureState features;
};

}  // namespace orvane::mlx::composer
