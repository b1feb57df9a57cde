#pragma once

#include "COrvaneMLX/Kernels/Composer/ComposerRandom.h"
#include "COrvaneMLX/Kernels/Composer/ComposerState.h"
#include "COrvaneMLX/Kernels/Composer/FrameConditioning.h"
#include "COrvaneMLX/Kernels/Composer/Instruments.h"
#include "COrvaneMLX/Kernels/Composer/MidiEvents.h"
#include "COrvaneMLX/Kernels/Composer/NoteLogits.h"

namespace orvane::mlx::composer {

// The two sizes of the composer: `base` adds a counter-melody, layered pads and strings,
// celesta over the bells and a harp under the guitar, and voices its chords in four parts.
enum class Variant { small, base };

// Turns one frame's conditioning into the MIDI messages of one 40 ms block: a sustained
// chord following the guidance (or its own progression), comping, a melody built on motifs,
// a bass line and drums on a sixteenth-note grid. The guidance's chord changes fall on bar
// lines: the tempo follows the chord length, near the style's own; swing comes from the
// style. Sections of one to three minutes bring instruments in and out.
class Composer {
public:
    static constexpr int blockFrames = 1920;

    explicit Composer(Variant variant) : variant_(variant) {}

    void step(const FrameConditioning& c, ComposerState& state, MidiEventList& events) const;

    // The channels this variant ever plays, a bit per channel: the renderer loads only their
    // instruments' samples.
    int channelsUsed() const;

    // Family weights as they sound now: the glided style, with a soft pad standing in when
    // the style names nothing that can hold a chord.
    static std::array<float, familyCount> familyWeights(const StyleVector& style);
    // The style's family weights with the section's resting instruments faded out.
    static std::array<float, familyCount> arrangedWeights(const ComposerState& s);

private:
    struct Context;

    bool glideStyle(const FrameConditioning& c, ComposerState& s) const;
    static void switchOver(Context& x);
    static void glideSection(ComposerState& s);
    void lockToChord(Context& x) const;
    void startSection(Context& x) const;
    float barSeconds(const ComposerState& s) const;
    int ringingIntoTheNextBar(const ComposerState& s, int tick, int from) const;
    static bool drummed(const Context& x);
    bool restOverdue(const Context& x) const;
    static void wanderVoicing(Context& x);
    static bool opening(const Context& x);
    static int colourClass(int colour, int rootClass, int chordMask, int scaleMask);
    static int drawColour(ComposerRandom& random);
    static void voicingLogits(Context& x, const VoiceShape& shape);
    static void chordToneLogits(Context& x, VoiceShape shape);
    static void lineLogits(Context& x, const VoiceShape& shape);
    void startPhrase(Context& x) const;
    void playFoundation(Context& x, int offset) const;
    static int bassToneClass(Context& x);
    int humanised(Context& x, int offset, float ms) const;
    static float styleTickSamples(const StyleVector& style);
    void sendExpressions(Context& x) const;
    bool followGuidance(Context& x) const;
    void advanceInnerHarmony(Context& x) const;
    void playChord(Context& x, int offset) const;
    void onTick(Context& x, int offset) const;
    void playMelody(Context& x, int offset, float strength) const;
    void playComp(Context& x, int offset, float strength, bool pickup = false) const;
    void playBrokenChord(Context& x, int offset, int tickInBar) const;
    static Family brokenChordVoice(const Context& x);
    void playBass(Context& x, int offset, int tickInBar, bool chordStart) const;
    void playDrums(Context& x, int offset, int tickInBar) const;
    void playCounter(Context& x, int offset, int tickInBar) const;
    static bool holdsChord(const Context& x);
    static bool bandFaded(const Context& x);
    float tickLength(const ComposerState& s, int tick) const;

    static void startNote(Context& x, int channel, int pitch, int velocity, int offset, int length, NoteTable::Role role);
    static void releaseRole(Context& x, NoteTable::Role role, int offset);
    static void releaseChannel(Context& x, int channel);
    static void endNotes(NoteTable& notes, MidiEventList& events);

    Variant variant_;
};

}  // namespace orvane::mlx::composer
