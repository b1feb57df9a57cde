/*
 * Scores the 128 pitches for a voice, scores whether it should start a note, and draws from those
 * scores. A pitch score adds register, harmony and leap terms for the full input, then moves away
 * from the negative inputs that are present. The table passes from scoring to sampling, where a
 * very low value marks pitches outside the voice's range. Draws advance the caller's random state,
 * so their order affects replay.
 */
#include "COrvaneMLX/Kernels/Composer/NoteLogits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::mlx::composer {

namespace {

// Finite, so that arithmetic on it stays defined; sample() drops whatever is not above half of it.
constexpr float unplayable = -1e9f;

bool inMask(int mask, int pitch) { return (mask >> (pitch % 12)) & 1; }

// The harmony part of one input's logits for pitch p.
float harmonyLogit(const TokenFrame& frame, const InnerHarmony& inner, int p, float chordBias) {
    if (frame.hasPitchGuidance) {
        switch (frame.pitch[static_cast<std::size_t>(p)]) {
        case PitchCode::chordStart:
            return 2.6f * chordBias;
        case PitchCode::chordHeld:
            return 2.2f * chordBias;
        case PitchCode::outside:
            return -3.0f;
        case PitchCode::none:
            return inMask(frame.chordMask, p) ? 1.2f * chordBias : 0.0f;
        }
    }
    // Without guidance the inner root scores 1.4, other chord tones 1.0 (both times the bias),
    // scale tones 0 and the rest −2.
    if (inMask(inner.chordMask, p)) return (1.0f + (p % 12 == inner.rootClass ? 0.4f : 0.0f)) * chordBias;
    return inMask(inner.scaleMask, p) ? 0.0f : -2.0f;
}

// The log of a bell curve: one width from the centre costs 0.5, two widths cost 2.
float registerLogit(const StyleVector& style, const VoiceShape& v, int p) {
    float centre = v.center + (style[index(Feature::registerHeight)] - 0.5f) * v.registerSpan;
    float d = (static_cast<float>(p) - centre) / v.width;
    return -0.5f * d * d;
}

float inputLogit(const TokenFrame& frame, const InnerHarmony& inner, const VoiceShape& v, int p) {
    float leap = v.last >= 0 ? -v.leap * static_cast<float>(std::abs(p - v.last)) : 0.0f;
    return registerLogit(frame.style, v, p) + harmonyLogit(frame, inner, p, v.chordBias) + leap;
}

// Weight 1 gives 0 and leaves the full logit alone, 4 gives 3, and 0 gives −1, which swaps in the
// negative input's logit.
float guidance(float w) { return std::clamp(w, 0.0f, 10.0f) - 1.0f; }

}  // namespace

void NoteLogits::pitchLogits(const FrameConditioning& c, const InnerHarmony& inner, const VoiceShape& v, Table& out) {
    out.fill(unplayable);
    for (int p = std::max(0, v.low); p <= std::min(127, v.high); ++p) {
        float full = inputLogit(c.full, inner, v, p);
        float logit = full;
        // The leap cost is the same in both inputs and cancels here, so guidance amplifies only
        // the style and harmony differences.
        if (c.withoutStyle) logit += guidance(c.cfgStyle) * (full - inputLogit(*c.withoutStyle, inner, v, p));
        if (c.withoutPitch) logit += guidance(c.cfgNotes) * (full - inputLogit(*c.withoutPitch, inner, v, p));
        out[static_cast<std::size_t>(p)] = logit;
    }
}

float NoteLogits::onsetLogit(const FrameConditioning& c, float bias, float strength, float slope) {
    auto one = [&](const TokenFrame& f) { return bias + strength + slope * (f.style[index(Feature::density)] - 0.5f); };
    float full = one(c.full);
    float logit = full;
    if (c.withoutStyle) logit += guidance(c.cfgStyle) * (full - one(*c.withoutStyle));
    return logit;
}

int NoteLogits::sample(const Table& logits, int low, int high, float temperature, int topK, ComposerRandom& random) {
    std::array<int, 128> candidates;
    int n = 0;
    for (int p = std::max(0, low); p <= std::min(127, high); ++p) {
        if (logits[static_cast<std::size_t>(p)] > unplayable * 0.5f) candidates[static_cast<std::size_t>(n++)] = p;
    }
    // Returns before drawing, so an empty range leaves the random state untouched.
    if (n == 0) return -1;
    int k = std::clamp(topK, 1, n);
    auto byLogit = [&](int a, int b) { return logits[static_cast<std::size_t>(a)] > logits[static_cast<std::size_t>(b)]; };
    // Moves the k best candidates to the front, in no particular order, without a full sort.
    std::nth_element(candidates.begin(), candidates.begin() + (k - 1), candidates.begin() + n, byLogit);
    float t = std::max(temperature, 0.05f);
    float best = -std::numeric_limits<float>::infinity();
    for (int i = 0; i < k; ++i) best = std::max(best, logits[static_cast<std::size_t>(candidates[static_cast<std::size_t>(i)])]);
    std::array<float, 128> weights;
    float total = 0;
    for (int i = 0; i < k; ++i) {
        // Subtracting the best logit makes the largest weight 1, so exp cannot overflow and the
        // total is at least 1.
        weights[static_cast<std::size_t>(i)] =
            std::exp((logits[static_cast<std::size_t>(candidates[static_cast<std::size_t>(i)])] - best) / t);
        total += weights[static_cast<std::size_t>(i)];
    }
    // With weights 1 and 0.5, a draw of 0.8 gives 1.2; taking off 1 leaves 0.2, so the second
    // candidate wins.
    float pick = random.uniform() * total;
    for (int i = 0; i < k; ++i) {
        pick -= weights[static_cast<std::size_t>(i)];
        if (pick <= 0) return candidates[static_cast<std::size_t>(i)];
    }
    // Reached only if rounding leaves a remainder after the last weight.
    return candidates[static_cast<std::size_t>(k - 1)];
}

bool NoteLogits::sampleOnset(float logit, float temperature, ComposerRandom& random) {
    // Logit 0 gives one half at any temperature; logit 2 gives about 0.88 at temperature 1 and
    // 0.73 at 2.
    float p = 1.0f / (1.0f + std::exp(-logit / std::max(temperature, 0.05f)));
    return random.chance(p);
}

}  // namespace orvane::mlx::composer
