#pragma once

#include <array>

#include "COrvaneMLX/Kernels/Composer/ComposerRandom.h"
#include "COrvaneMLX/Kernels/Composer/Instruments.h"

namespace orvane::mlx::composer {

// A pitch counted in tones of a scale (from MIDI note 0), so that a motif keeps its shape
// when the chord or the key moves. A pitch outside the scale counts as the tone below it.
int scaleSteps(int pitch, int scaleMask);
int pitchOfScaleSteps(int steps, int scaleMask);

// The long form: sections of one to three minutes, each with its own arrangement.
enum class SectionKind : int { full, thin, breakdown, lift };
inline constexpr int drumsBit = 1 << familyCount;  // in `SectionPlan::muted`, next to the family bits

struct SectionPlan {
    SectionKind kind = SectionKind::full;
    int bars = 0;
    int muted = 0;             // bit per family (and `drumsBit`): who rests
    float density = 0;         // added to the style's density
    float registerShift = 0;   // semitones the voices move
    float dynamics = 1;        // velocity factor
};

// The next section after one of `previous` kind: `weights` are the style's family weights,
// `barSeconds` the bar's length now. The first section plays everyone, so a stream starts
// at its full level.
// `restDue`: the drums have played for long enough; this section breaks down. Every third
// section is a return: the opening's full arrangement, for the theme to come back in.
SectionPlan planSection(SectionKind previous, int count, const std::array<float, familyCount>& weights, float barSeconds,
                        ComposerRandom& random, bool restDue = false);

// A phrase's part in its period of four: the motif stated, repeated exactly, answered over
// the chord now sounding (its rhythm kept, its steps moved, its end resolved), and brought
// back exactly to close the period.
enum class PhraseRole : int { statement, repeat, answer, reprise };
constexpr PhraseRole phraseRole(int phraseCount) { return static_cast<PhraseRole>(((phraseCount % 4) + 4) % 4); }

// Whether a period starts a new motif after `periods` led by the current one: never before
// two, so the period is heard again, and rarely after many.
bool newMotifDue(int periods, ComposerRandom& random);

// How much more likely a note is while a motif is stated with `notes` so far, `tick` into a
// phrase of `phraseTicks` (on the eighths): enough that a motif has about `motifNotes` notes.
inline constexpr int motifNotes = 6;
float motifOnsetLift(int notes, int tick, int phraseTicks);

// Whether the section numbered `count` (from 0) brings the opening back.
constexpr bool sectionReturns(int count) { return count > 0 && count % 3 == 0; }

}  // namespace orvane::mlx::composer
