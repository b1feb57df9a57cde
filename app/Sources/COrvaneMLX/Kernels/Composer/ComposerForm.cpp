#include "COrvaneMLX/Kernels/Composer/ComposerForm.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace orvane::mlx::composer {

namespace {

constexpr float audible = 0.12f;  // family weight from which a family plays

// Looks at the twelve pitch-class bits only; the floor of one keeps the divisions by this count
// defined.
int toneCount(int scaleMask) { return std::max(1, std::popcount(static_cast<unsigned>(scaleMask & 0xFFF))); }

}  // namespace

int scaleSteps(int pitch, int scaleMask) {
    if ((scaleMask & 0xFFF) == 0) return pitch;
    const int octave = pitch / 12, pc = pitch % 12;
    int below = 0;  // scale tones under this pitch class, the class itself when it is one
    for (int c = 0; c < pc; ++c) below += (scaleMask >> c) & 1;
    // With the C major mask 0xAB5, pitch 61 finds one tone below, drops to rank 0 and gives 35,
    // the same as pitch 60. Below the scale's lowest class the rank becomes -1, which is the top
    // tone of the octave beneath.
    if (((scaleMask >> pc) & 1) == 0) below -= 1;
    return octave * toneCount(scaleMask) + below;
}

int pitchOfScaleSteps(int steps, int scaleMask) {
    if ((scaleMask & 0xFFF) == 0) return steps;
    const int n = toneCount(scaleMask);
    // Rounds toward minus infinity, so the rank stays within 0 to n - 1 for negative steps too:
    // with seven tones, step -1 gives octave -1 and rank 6.
    int octave = steps >= 0 ? steps / n : -((-steps + n - 1) / n);
    int rank = steps - octave * n;
    for (int c = 0; c < 12; ++c) {
        if (((scaleMask >> c) & 1) == 0) continue;
        if (rank-- == 0) return octave * 12 + c;
    }
    return octave * 12;
}

bool newMotifDue(int periods, ComposerRandom& random) {
    if (periods < 2) return false;
    return random.chance(periods >= 4 ? 0.9f : 0.55f);
}

float motifOnsetLift(int notes, int tick, int phraseTicks) {
    const int missing = motifNotes - notes;
    if (missing <= 0) return 0.0f;
    // The notes still missing against the eighths still to come: more pressing as the phrase ends.
    const float eighthsLeft = std::max(1.0f, static_cast<float>(phraseTicks - tick) / 2.0f);
    return std::clamp(3.0f * static_cast<float>(missing) / eighthsLeft, 0.0f, 3.0f);
}

SectionPlan planSection(SectionKind previous, int count, const std::array<float, familyCount>& weights, float barSeconds,
                        ComposerRandom& random, bool restDue) {
    SectionPlan plan;
    const float seconds = count == 0 ? 50.0f + 30.0f * random.uniform() : 60.0f + 100.0f * random.uniform();
    plan.bars = std::max(4, static_cast<int>(std::lround(seconds / std::max(0.5f, barSeconds))));
    if (count == 0) return plan;
    if (sectionReturns(count) && !(restDue && previous != SectionKind::breakdown)) {
        // The opening again: everyone plays, in its register or a little beside it.
        plan.registerShift = random.chance(0.5f) ? 0.0f : (random.chance(0.5f) ? -2.0f : 2.0f);
        return plan;
    }

    constexpr std::array<SectionKind, 4> kinds{SectionKind::full, SectionKind::thin, SectionKind::breakdown, SectionKind::lift};
    if (restDue && previous != SectionKind::breakdown) {
        plan.kind = SectionKind::breakdown;
    } else {
        // Full sections most often, a lift least: a climb is heard for what it is when it is
        // rare (and a band that lifts drives harder than the station's usual playing).
        static constexpr std::array<int, 4> shares{4, 3, 3, 2};  // in the order of `kinds`
        do {
            int pick = random.between(0, 11);
            std::size_t i = 0;
            while (pick >= shares[i]) pick -= shares[i++];
            plan.kind = kinds[i];
        } while (plan.kind == previous || (previous == SectionKind::breakdown && plan.kind == SectionKind::thin));
    }

    // The family that carries the station most never rests, nor does the strongest chord voice.
    std::size_t carrier = 0, chordVoice = familyCount;
    for (std::size_t f = 0; f < familyCount; ++f) {
        if (weights[f] > weights[carrier]) carrier = f;
    }
    for (Family f : {Family::pad, Family::strings, Family::organ, Family::choir, Family::piano, Family::electricPiano,
                     Family::guitar}) {
        const auto i = static_cast<std::size_t>(f);
        if (weights[i] >= audible && (chordVoice == familyCount || weights[i] > weights[chordVoice])) chordVoice = i;
    }
    // Nor the strongest voice that holds a chord: without it plucked and struck voices die
    // away into silence between their notes.
    std::size_t holdVoice = familyCount;
    for (Family f : {Family::pad, Family::strings, Family::organ, Family::choir}) {
        const auto i = static_cast<std::size_t>(f);
        if (weights[i] >= audible && (holdVoice == familyCount || weights[i] > weights[holdVoice])) holdVoice = i;
    }
    auto mayRest = [&](std::size_t f) { return f != carrier && f != chordVoice && f != holdVoice && weights[f] >= audible; };
    const float restChance = plan.kind == SectionKind::thin ? 0.6f : plan.kind == SectionKind::breakdown ? 0.5f : 0.25f;
    for (std::size_t f = 0; f < familyCount; ++f) {
        if (mayRest(f) && random.chance(restChance)) plan.muted |= 1 << f;
    }
    switch (plan.kind) {
    case SectionKind::full:
        plan.registerShift = random.chance(0.5f) ? 0.0f : (random.chance(0.5f) ? -3.0f : 3.0f);
        break;
    case SectionKind::thin:
        plan.density = -0.12f;
        plan.registerShift = 2.0f;
        plan.dynamics = 0.92f;
        break;
    case SectionKind::breakdown:
        plan.muted |= drumsBit;
        if (mayRest(static_cast<std::size_t>(Family::bass))) plan.muted |= 1 << static_cast<int>(Family::bass);
        plan.density = -0.25f;
        plan.registerShift = random.chance(0.5f) ? 4.0f : -2.0f;
        plan.dynamics = 0.72f;
        plan.bars = std::max(4, plan.bars / 2);  // a breakdown is shorter than the sections around it
        break;
    case SectionKind::lift:
        plan.density = 0.12f;
        plan.registerShift = random.chance(0.5f) ? 2.0f : 5.0f;
        plan.dynamics = 1.12f;
        plan.bars = std::max(4, plan.bars * 2 / 3);  // a climb, not a long plateau
        break;
    }
    return plan;
}

}  // namespace orvane::mlx::composer
