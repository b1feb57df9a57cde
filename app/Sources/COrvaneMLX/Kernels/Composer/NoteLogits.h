#pragma once

#include <array>

#include "COrvaneMLX/Kernels/Composer/ComposerRandom.h"
#include "COrvaneMLX/Kernels/Composer/FrameConditioning.h"

namespace orvane::mlx::composer {

// The composer's own sense of harmony: what it plays when nobody tells it, and what it
// compares the conductor's guidance with.
struct InnerHarmony {
    int chordMask = 0;
    int scaleMask = 0;
    int rootClass = 0;
};

// Where and how a voice likes to play.
struct VoiceShape {
    int low;
    int high;
    float center;        // preferred pitch at register 0.5
    float registerSpan;  // how far the register feature moves the centre
    float width;         // spread around the centre, semitones
    int last = -1;       // the voice's previous pitch (−1: none)
    float leap = 0;      // cost per semitone away from the previous pitch
    float chordBias = 1; // how much chord tones attract this voice
};

// Note logits under classifier-free guidance, and sampling from them. Each token input gives
// its own logits (register from its style, harmony from its pitch guidance or, without
// guidance, from the composer's inner harmony); the negative inputs are pushed away from
// with the style and note guidance weights.
class NoteLogits {
public:
    using Table = std::array<float, 128>;

    static void pitchLogits(const FrameConditioning& c, const InnerHarmony& inner, const VoiceShape& shape, Table& out);
    // Onset logit of a voice at a grid position: `bias` + `strength` + `slope` × (density − ½).
    static float onsetLogit(const FrameConditioning& c, float bias, float strength, float slope);

    // A pitch in [low, high] from the `topK` best logits at `temperature`; −1 if none is finite.
    static int sample(const Table& logits, int low, int high, float temperature, int topK, ComposerRandom& random);
    static bool sampleOnset(float logit, float temperature, ComposerRandom& random);
};

}  // namespace orvane::mlx::composer
