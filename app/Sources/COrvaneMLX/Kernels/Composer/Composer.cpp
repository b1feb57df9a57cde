#include "COrvaneMLX/Kernels/Composer/Composer.h"

#include <algorithm>
#include <cmath>

#include "COrvaneMLX/Kernels/Composer/ComposerForm.h"

namespace orvane::mlx::composer {

namespace {

constexpr float glideSeconds = 3.0f;  // how quickly the played style follows the tokens
constexpr float playable = 0.12f;     // family weight from which a family plays
constexpr int heldForever = 48000 * 30;
constexpr std::array<int, 4> progressionDegrees{0, 5, 3, 4};  // I vi IV V of the inner harmony
constexpr std::array<int, 7> majorSteps{0, 2, 4, 5, 7, 9, 11};
constexpr float sectionGlideSeconds = 4.0f;  // how quickly an instrument enters or leaves
constexpr int phraseTicks = 32;              // a phrase of two bars
constexpr int choirFloor = 62;               // the choir's chord notes sing from D above middle C up
constexpr float choirLift = 10.0f;           // and a little louder than the pad: its attack is slow
constexpr int inaudibleExpression = 8;       // a channel this far down (about −48 dB) is not heard
constexpr int lockLimitFrames = 750;         // chords longer than 30 s leave the tempo to the style
// How far the asked-for style must move between two frames to count as a switch to another
// station (summed over the features): blends and drifts move it by far smaller steps.
constexpr float switchDistance = 0.6f;
// Drummed music rests at least this often: a section boundary after `restDueSeconds` of
// drums breaks down, and a section still running at `restOverdueSeconds` is cut short.
constexpr float restDueSeconds = 150.0f;
constexpr float restOverdueSeconds = 200.0f;

float feature(const StyleVector& s, Feature f) { return s[index(f)]; }

int maskOfMajor(int tonic) {
    int m = 0;
    for (int step : majorSteps) m |= 1 << ((tonic + step) % 12);
    return m;
}

// The tonic of the major scale with exactly these pitch classes, or −1.
int parentMajor(int scaleMask) {
    for (int t = 0; t < 12; ++t) {
        if (maskOfMajor(t) == scaleMask) return t;
    }
    return -1;
}

// Metric weight of each sixteenth of a 4/4 bar.
constexpr std::array<float, 16> metric{1.5f, -0.8f, 0.2f, -0.8f, 0.8f, -0.8f, 0.2f, -0.8f,
                                       1.1f, -0.8f, 0.2f, -0.8f, 0.8f, -0.8f, 0.2f, -0.6f};

int velocityOf(float v) { return std::clamp(static_cast<int>(std::lround(v)), 1, 127); }

// Entries after a rest: a note may rise only so far above the loudest note of the last moment
// (which dies away with `entryDecaySeconds`), so a downbeat after a thin stretch comes in
// softer and the bars after it climb back, rather than striking out of a near silence.
constexpr float entryDecaySeconds = 0.8f;
constexpr float entryRise = 22.0f;    // velocity steps above the recent loudest note
constexpr float entryFloor = 52.0f;   // what may always enter, out of silence too
// The upright bass sounds far louder than the trio's piano at the same velocity (about
// 14 dB on the SoundFont): played as hard as a bass guitar it carries the whole mix, and the
// band's level falls into a hole whenever it stops.
constexpr float uprightWeight = 0.55f;
constexpr int quietTicks = 6;  // sixteenths without a note after which the band plays a soft one
constexpr float fadedVelocity = 36.0f;  // below it the band is heard as having stopped

int entryCeiling(FeatureState& f) {
    f.recentVelocity *= std::exp(-static_cast<float>(Composer::blockFrames) / 48000.0f / entryDecaySeconds);
    return velocityOf(std::max(entryFloor, f.recentVelocity + entryRise));
}

}  // namespace

struct Composer::Context {
    const FrameConditioning& c;
    ComposerState& s;
    MidiEventList& events;
    ComposerRandom random;
    std::array<float, familyCount> weights;
    InnerHarmony inner;
    NoteLogits::Table logits;
    int entryCeiling = 127;  // the loudest velocity the band may enter with in this block

    const StyleVector& style() const { return s.features.smoothed; }
    float w(Family f) const { return weights[static_cast<std::size_t>(f)]; }
    float density() const { return std::clamp(feature(style(), Feature::density) + s.features.sectionDensity, 0.0f, 1.0f); }
    float dynamics() const { return s.features.sectionDynamics * s.features.phraseDynamics; }
    // How far below a quiet density the style is (0 from 0.45 up, 1 at none): calm music
    // still moves, in a line and a broken chord, rather than holding a drone. The style's
    // own density: a section that thins out (a breakdown) is meant to be sparser.
    float calm() const { return std::clamp((0.45f - feature(style(), Feature::density)) / 0.45f, 0.0f, 1.0f); }
    float drumsGain() const { return s.features.sectionGain[familyCount]; }
    // A voice's shape moved by the section's register.
    VoiceShape shaped(VoiceShape v) const {
        v.center += s.features.sectionRegister;
        return v;
    }
};

std::array<float, familyCount> Composer::familyWeights(const StyleVector& style) {
    std::array<float, familyCount> w{};
    for (std::size_t f = 0; f < familyCount; ++f) w[f] = std::clamp(style[f], 0.0f, 1.0f);
    bool anyChordVoice = false;
    for (Family f : {Family::pad, Family::strings, Family::organ, Family::choir, Family::piano, Family::electricPiano,
                     Family::guitar}) {
        anyChordVoice = anyChordVoice || w[static_cast<std::size_t>(f)] >= playable;
    }
    if (!anyChordVoice) w[static_cast<std::size_t>(Family::pad)] = 0.4f;
    // Plucked guitars alone die away between strokes and leave holes: soft strings hold the
    // chord under them, as a guitar-and-strings arrangement does.
    const auto at = [&](Family f) { return w[static_cast<std::size_t>(f)]; };
    bool sustained = false;
    for (Family f : {Family::pad, Family::strings, Family::organ, Family::choir}) sustained = sustained || at(f) >= playable;
    if (!sustained && at(Family::guitar) >= playable && at(Family::guitar) >= at(Family::piano) &&
        at(Family::guitar) >= at(Family::electricPiano)) {
        w[static_cast<std::size_t>(Family::strings)] = std::max(at(Family::strings), 0.3f);
    }
    // Nor are they left without keys: a little piano takes a phrase of the lead now and then.
    if (at(Family::guitar) >= playable && at(Family::guitar) >= at(Family::piano) && at(Family::guitar) >= at(Family::electricPiano)) {
        w[static_cast<std::size_t>(Family::piano)] = std::max(at(Family::piano), 0.3f);
    }
    return w;
}

void Composer::step(const FrameConditioning& c, ComposerState& s, MidiEventList& events) const {
    const bool streamStarts = !s.clock.started;
    const bool switched = glideStyle(c, s);
    if (switched) {
        s.features.sectionGain.fill(1.0f);
    } else {
        glideSection(s);
    }
    Context x{c, s, events, ComposerRandom(s.random), arrangedWeights(s), {}, {}, entryCeiling(s.features)};
    // A held chord leaves no hole to enter from, and a stream's first notes (a session's, a
    // new station's) come after no rest of the band's: neither is held down.
    if (holdsChord(x) || streamStarts) x.entryCeiling = 127;
    if (switched) {
        switchOver(x);
        x.s.clock.phraseCount = 0;
        startPhrase(x);  // a lead of the new station's at once, not two bars later
    }
    x.inner = {s.clock.chordMask, s.clock.scaleMask, s.clock.rootClass};
    sendExpressions(x);
    s.clock.barLineOffset = -1;
    if (followGuidance(x)) {
        lockToChord(x);
        wanderVoicing(x);
        playChord(x, 0);
    } else if (switched && s.clock.chordMask != 0) {
        playChord(x, 0);  // the new instruments take up the chord that sounds until the next one
    }

    float position = s.features.samplesToTick;
    while (position < static_cast<float>(blockFrames)) {
        onTick(x, std::max(0, static_cast<int>(position)));
        position += tickLength(s, s.clock.tick);
        ++s.clock.tick;
        ++s.clock.ticksInChord;
    }
    s.features.samplesToTick = position - static_cast<float>(blockFrames);
    endNotes(s.notes, events);
    ++s.clock.step;
    if (s.clock.framesInChord < lockLimitFrames * 4) ++s.clock.framesInChord;
}

int Composer::channelsUsed() const {
    int used = 0xFFFF;
    if (variant_ == Variant::small) {
        for (int ch : {channel::celesta, channel::padLayer, channel::stringsLayer, channel::harp}) used &= ~(1 << ch);
    }
    return used;
}

std::array<float, familyCount> Composer::arrangedWeights(const ComposerState& s) {
    std::array<float, familyCount> w = familyWeights(s.features.smoothed);
    for (std::size_t f = 0; f < familyCount; ++f) w[f] *= s.features.sectionGain[f];
    return w;
}

void Composer::glideSection(ComposerState& s) {
    const float k = 1.0f - std::exp(-static_cast<float>(blockFrames) / 48000.0f / sectionGlideSeconds);
    for (std::size_t i = 0; i < s.features.sectionGain.size(); ++i) {
        const float target = (s.clock.sectionMuted >> i) & 1 ? 0.0f : 1.0f;
        s.features.sectionGain[i] += (target - s.features.sectionGain[i]) * k;
    }
}

// A chord starts on a bar line: the tempo is set so that the last chord's length fills a
// whole number of half bars near the style's own tempo, and the grid moves to the chord.
void Composer::lockToChord(Context& x) const {
    ClockState& k = x.s.clock;
    FeatureState& f = x.s.features;
    if (k.chordCount > 0 && k.framesInChord >= 8 && k.framesInChord <= lockLimitFrames) k.chordFrames = k.framesInChord;
    k.framesInChord = 0;
    ++k.chordCount;
    if (k.chordFrames > 0) {
        const float chordSamples = static_cast<float>(k.chordFrames * blockFrames);
        const float styleTick = styleTickSamples(x.style());
        int best = 1;
        for (int halfBars : {1, 2, 4, 8}) {
            const float tick = chordSamples / static_cast<float>(8 * halfBars);
            const float bestTick = chordSamples / static_cast<float>(8 * best);
            if (std::fabs(std::log(tick / styleTick)) < std::fabs(std::log(bestTick / styleTick))) best = halfBars;
        }
        k.halfBarsPerChord = best;
        // A hair long, so that float error puts the next bar line just after the chord
        // change (where it is pulled onto it) rather than just before.
        f.tickSamples = chordSamples / static_cast<float>(8 * best) * 1.00001f;
    }
    const int unit = k.halfBarsPerChord % 2 == 1 ? 8 : 16;
    const int into = k.tick % unit;
    const float sinceLastTick = tickLength(x.s, k.tick - 1) - f.samplesToTick;
    if (into == 0 && f.samplesToTick < 0.5f * tickLength(x.s, k.tick)) {
        f.samplesToTick = 0;  // the bar line is due: on the change
    } else if (into == 1 && sinceLastTick < 0.05f * tickLength(x.s, k.tick - 1)) {
        k.barLineOffset = 0;  // the bar line fell a few samples ago: it is the change
    } else {
        k.tick += (unit - into) % unit;  // the bar is cut short and the grid starts again here
        f.samplesToTick = 0;
    }
    k.ticksInChord = 0;
}

// The played style follows the asked-for one smoothly; a jump (another station) it takes at
// once, and then it says so.
bool Composer::glideStyle(const FrameConditioning& c, ComposerState& s) const {
    StyleVector target = c.full.style;
    for (float& v : target) v = std::clamp(v, 0.0f, 1.0f);
    float moved = 0;
    for (std::size_t i = 0; i < target.size(); ++i) moved += std::fabs(target[i] - s.features.lastTarget[i]);
    s.features.lastTarget = target;
    if (!s.clock.started) {
        s.features.smoothed = target;
        s.features.samplesToTick = 0;
        s.clock.started = 1;
        s.clock.scaleMask = maskOfMajor(s.clock.tonic);
        s.clock.chordMask = 0;
        return false;
    }
    if (moved >= switchDistance) {
        s.features.smoothed = target;
        return true;
    }
    const float k = 1.0f - std::exp(-static_cast<float>(blockFrames) / 48000.0f / glideSeconds);
    for (std::size_t i = 0; i < target.size(); ++i) s.features.smoothed[i] += (target[i] - s.features.smoothed[i]) * k;
    return false;
}

// Another station: the old one's voices stop at once (their tails too), a full section
// starts, and the chord sounds again straight away in the new instruments.
void Composer::switchOver(Context& x) {
    for (int ch = 0; ch < 16; ++ch) {
        x.events.add({0, MidiEvent::Type::control, static_cast<std::uint8_t>(ch), 120, 0});  // all sound off
    }
    x.s.notes = NoteTable{};
    ClockState& k = x.s.clock;
    k.voicing.fill(-1);
    k.sectionMuted = 0;
    k.sectionCount = 0;
    k.sectionBarsLeft = 0;
    k.sectionKind = 0;
    k.phraseRests = 0;
    k.motifLength = 0;
    k.themeLength = 0;
    k.themeReturns = 0;
    k.barsSinceBreakdown = 0;
    k.voicingLift = 0;
    k.voicingOpen = 0;
    k.motifAnchor = -1;
    k.bassLift = 0;
    k.motifPeriods = 0;
    k.voicingColour = 0;
    FeatureState& f = x.s.features;
    f.sectionDensity = 0;
    f.sectionRegister = 0;
    f.sectionDynamics = 1;
}

void Composer::sendExpressions(Context& x) const {
    const StyleVector& st = x.style();
    float upright = std::clamp((feature(st, Feature::swing) - 0.3f) / 0.3f, 0.0f, 1.0f);
    std::array<float, 16> level{};
    for (std::size_t f = 0; f < familyCount; ++f) level[static_cast<std::size_t>(familyChannel(static_cast<Family>(f)))] = x.weights[f];
    level[channel::uprightBass] = x.w(Family::bass) * upright;
    level[channel::fingerBass] = x.w(Family::bass) * (1.0f - upright);
    if (const float calm = x.calm(); calm > 0) {
        float& voice = level[static_cast<std::size_t>(familyChannel(brokenChordVoice(x)))];
        voice = std::max(voice, 0.3f * std::sqrt(calm));
    }
    if (x.s.clock.leadFamily == static_cast<int>(Family::bells)) {
        float& vibes = level[static_cast<std::size_t>(familyChannel(Family::bells))];
        vibes = std::max(vibes, 0.45f);  // a sitting-in vibraphone is heard as a lead
    }
    level[channel::drumKit] = 1.0f;
    level[channel::brushKit] = 1.0f;
    if (variant_ == Variant::base) {
        level[channel::celesta] = x.w(Family::bells) * feature(st, Feature::brightness);
        level[channel::padLayer] = x.w(Family::pad);
        level[channel::stringsLayer] = x.w(Family::strings);
        level[channel::harp] = x.w(Family::guitar) * 0.7f;
    }
    for (std::size_t ch = 0; ch < level.size(); ++ch) {
        int value = velocityOf(127.0f * std::sqrt(std::clamp(level[ch] / 0.85f, 0.0f, 1.0f)));
        if (level[ch] <= 0.0f) value = 0;
        std::int32_t& last = x.s.clock.expression[ch];
        if (last < 0 || std::abs(value - last) >= 2) {
            x.events.add({0, MidiEvent::Type::control, static_cast<std::uint8_t>(ch), 11, static_cast<std::uint8_t>(value)});
            if (value < inaudibleExpression && (last < 0 || last >= inaudibleExpression)) releaseChannel(x, static_cast<int>(ch));
            last = value;
        }
    }
}

// Takes the chord and scale the guidance marks; true when a new chord begins.
bool Composer::followGuidance(Context& x) const {
    const TokenFrame& g = x.c.full;
    ClockState& k = x.s.clock;
    if (!g.hasPitchGuidance) {
        k.chordFrames = 0;  // the composer's own harmony keeps the style's tempo
        k.halfBarsPerChord = 0;
        x.s.features.tickSamples = 0;
        return false;
    }
    if (g.scaleMask) {
        k.scaleMask = g.scaleMask;
        int tonic = parentMajor(g.scaleMask);
        if (tonic >= 0) k.tonic = tonic;
    }
    bool codes = false;
    for (PitchCode p : g.pitch) codes = codes || p == PitchCode::chordStart;
    const bool startsByCode = codes && !k.startCodes;
    k.startCodes = codes ? 1 : 0;
    bool fresh = g.chordMask != 0 && (g.chordMask != k.chordMask || k.voicing[0] < 0 || startsByCode);
    if (fresh) {
        k.chordMask = g.chordMask;
        k.rootClass = g.lowestChordPitch % 12;
        k.ticksInChord = 0;
        x.inner = {k.chordMask, k.scaleMask, k.rootClass};
    }
    return fresh;
}

// Without guidance the composer walks its own I–vi–IV–V, two bars a chord, and now and then
// moves its key by a fifth.
void Composer::advanceInnerHarmony(Context& x) const {
    ClockState& k = x.s.clock;
    k.degree = (k.degree + 1) % static_cast<int>(progressionDegrees.size());
    if (k.degree == 0 && x.random.chance(0.6f)) k.tonic = (k.tonic + (x.random.chance(0.5f) ? 7 : 5)) % 12;
    int d = progressionDegrees[static_cast<std::size_t>(k.degree)];
    int chord = 0;
    for (int third = 0; third < 3; ++third) chord |= 1 << ((k.tonic + majorSteps[static_cast<std::size_t>((d + 2 * third) % 7)]) % 12);
    k.chordMask = chord;
    k.scaleMask = maskOfMajor(k.tonic);
    k.rootClass = (k.tonic + majorSteps[static_cast<std::size_t>(d)]) % 12;
    k.ticksInChord = 0;
    x.inner = {k.chordMask, k.scaleMask, k.rootClass};
    wanderVoicing(x);
}

// Now and then the chord voices move to another register or between close and open, on
// the composer's own clock: nothing ties it to the conductor's cycle of chords. The opening
// keeps the conductor's voicing.
void Composer::wanderVoicing(Context& x) {
    ClockState& k = x.s.clock;
    if (opening(x)) return;
    if (x.random.chance(0.4f)) {
        // Steps of a second to a major third, drawn back toward the usual place from afar.
        const float up = std::clamp(0.5f - 0.08f * static_cast<float>(k.voicingLift), 0.1f, 0.9f);
        const int step = x.random.between(2, 4) * (x.random.chance(up) ? 1 : -1);
        k.voicingLift = std::clamp(k.voicingLift + step, -9, 9);
    }
    if (x.random.chance(0.15f)) k.voicingOpen ^= 1;
    if (x.random.chance(0.5f)) k.voicingColour = drawColour(x.random);
    if (x.random.chance(0.3f)) {
        const float up = std::clamp(0.5f - 0.07f * static_cast<float>(k.bassLift), 0.1f, 0.9f);
        const int step = x.random.between(3, 5) * (x.random.chance(up) ? 1 : -1);
        k.bassLift = std::clamp(k.bassLift + step, -8, 8);
    }
}

// A line of the composer's own over the conductor's chord and scale: chord tones attract,
// scale tones pass, the rest is left out; near the voice's centre and its last note.
void Composer::lineLogits(Context& x, const VoiceShape& shape) {
    const ClockState& k = x.s.clock;
    const int chord = k.chordMask ? k.chordMask : x.inner.chordMask;
    const int scale = k.scaleMask ? k.scaleMask : x.inner.scaleMask;
    const float centre = shape.center + (feature(x.style(), Feature::registerHeight) - 0.5f) * shape.registerSpan;
    x.logits.fill(-1e9f);
    for (int p = std::max(0, shape.low); p <= std::min(127, shape.high); ++p) {
        const bool chordTone = (chord >> (p % 12)) & 1;
        if (!chordTone && ((scale >> (p % 12)) & 1) == 0) continue;
        const float d = (static_cast<float>(p) - centre) / shape.width;
        const float leap = shape.last >= 0 ? -shape.leap * static_cast<float>(std::abs(p - shape.last)) : 0.0f;
        x.logits[static_cast<std::size_t>(p)] = -0.5f * d * d + leap + (chordTone ? shape.chordBias : 0.0f);
    }
}

// The colour tone's pitch class over this chord, or −1: a scale tone outside the chord (a
// sixth beside the fifth, a seventh, a ninth), never a half step from a chord tone.
int Composer::colourClass(int colour, int rootClass, int chordMask, int scaleMask) {
    if (colour <= 0) return -1;
    for (int interval : {colour, colour == 10 ? 11 : colour == 11 ? 10 : colour}) {
        const int pc = (rootClass + interval) % 12;
        const bool inScale = scaleMask == 0 || ((scaleMask >> pc) & 1);
        const bool clashes = ((chordMask >> ((pc + 1) % 12)) & 1) || ((chordMask >> ((pc + 11) % 12)) & 1);
        if (inScale && !((chordMask >> pc) & 1) && !clashes) return pc;
    }
    return -1;
}

int Composer::drawColour(ComposerRandom& random) {
    static constexpr std::array<int, 5> colours{0, 2, 9, 10, 2};
    return colours[static_cast<std::size_t>(random.between(0, 4))];
}

// The opening section's chord voices take the conductor's voicing; from then on the composer
// voices the chords itself.
bool Composer::opening(const Context& x) { return x.s.clock.sectionCount <= 1; }

void Composer::voicingLogits(Context& x, const VoiceShape& shape) {
    if (opening(x)) {
        NoteLogits::pitchLogits(x.c, x.inner, shape, x.logits);
    } else {
        chordToneLogits(x, shape);
    }
}

// The chord's own tones around a voice's centre, moved by the voicing register: the
// conductor names the chord, the composer voices it (its guided octaves would voice the same
// chord the same way every time it comes round).
void Composer::chordToneLogits(Context& x, VoiceShape shape) {
    const ClockState& k = x.s.clock;
    // The whole range moves with the register, and the voices keep near its centre: over a
    // wide flat range the same chord would draw the same few tones wherever the centre was.
    const int lift = k.voicingLift;
    shape.low = std::clamp(shape.low + lift, 0, 127);
    shape.high = std::clamp(shape.high + lift, 0, 127);
    const float centre = shape.center + static_cast<float>(lift) +
                         (feature(x.style(), Feature::registerHeight) - 0.5f) * shape.registerSpan;
    const float width = std::min(shape.width, 6.0f);
    const int chord = k.chordMask ? k.chordMask : x.inner.chordMask;
    const int colour = colourClass(k.voicingColour, k.rootClass, chord, k.scaleMask);
    x.logits.fill(-1e9f);
    for (int p = shape.low; p <= shape.high; ++p) {
        const bool coloured = p % 12 == colour;
        if (((chord >> (p % 12)) & 1) == 0 && !coloured) continue;
        const float d = (static_cast<float>(p) - centre) / width;
        x.logits[static_cast<std::size_t>(p)] = -0.5f * d * d + (p % 12 == k.rootClass ? 0.4f : 0.0f) + (coloured ? 0.6f : 0.0f);
    }
}

void Composer::playChord(Context& x, int offset) const {
    ClockState& k = x.s.clock;
    const StyleVector& st = x.style();
    releaseRole(x, NoteTable::harmony, offset);
    int parts = variant_ == Variant::base ? 4 : 3;
    VoiceShape shape = x.shaped({48, 79, 62.0f, 10.0f, 7.0f, -1, 0.0f, 1.6f});
    voicingLogits(x, shape);
    for (int i = 0; i < 4; ++i) k.voicing[static_cast<std::size_t>(i)] = -1;
    for (int i = 0; i < parts; ++i) {
        int p = NoteLogits::sample(x.logits, 0, 127, x.c.temperature, x.c.topK, x.random);
        if (p < 0) break;
        k.voicing[static_cast<std::size_t>(i)] = p;
        for (int q = p - 2; q <= p + 2; ++q) {
            if (q >= 0 && q < 128) x.logits[static_cast<std::size_t>(q)] = -1e9f;
        }
    }
    if (k.voicingOpen && parts >= 3 && k.voicing[2] >= 0) {
        // Open: the middle of the three lowest voices an octave up.
        std::sort(k.voicing.begin(), k.voicing.begin() + 3);
        if (k.voicing[1] + 12 <= 88) k.voicing[1] += 12;
    }
    float bright = feature(st, Feature::brightness);
    bool sustained = holdsChord(x);
    for (Family f : {Family::pad, Family::strings, Family::organ, Family::choir}) {
        float w = x.w(f);
        if (w < playable) continue;
        // Each chord its own weight, each voice a little of its own, the section's dynamics over all.
        const float lift = f == Family::choir ? choirLift : 0.0f;
        const float chordVelocity = (46 + 26 * bright + 20 * w + 16 * (x.random.uniform() - 0.5f)) * x.dynamics();
        for (std::size_t i = 0; i < k.voicing.size(); ++i) {
            if (k.voicing[i] < 0) continue;
            int velocity = velocityOf(chordVelocity + 8 * (x.random.uniform() - 0.5f) + lift);
            int stagger = f == Family::strings ? static_cast<int>(i) * 240 : 0;
            // The choir sings above the pad, where voices carry, rather than doubling its
            // notes in the same register, where the pad swallows it.
            int pitch = k.voicing[i];
            while (f == Family::choir && pitch < choirFloor) pitch += 12;
            startNote(x, familyChannel(f), pitch, velocity, offset + stagger, heldForever, NoteTable::harmony);
            if (variant_ == Variant::base && f == Family::pad) {
                startNote(x, channel::padLayer, k.voicing[i], velocity - 10, offset, heldForever, NoteTable::harmony);
            }
            if (variant_ == Variant::base && f == Family::strings) {
                startNote(x, channel::stringsLayer, k.voicing[i], velocity - 12, offset + stagger + 120, heldForever,
                          NoteTable::harmony);
            }
        }
        // Strings leading the chord double its top an octave up, as violins do: the air
        // above 10 kHz that an ensemble in the middle register lacks.
        const int top = f == Family::strings && w >= x.w(Family::guitar) ? *std::max_element(k.voicing.begin(), k.voicing.end()) : -1;
        if (top >= 0 && top + 12 <= 96) {
            startNote(x, familyChannel(f), top + 12, velocityOf(chordVelocity - 14), offset + 360, heldForever,
                      NoteTable::harmony);
        }
    }
    if (!sustained) {
        // Keys alone: the chord as a slow arpeggio left to ring.
        Family keys = Family::piano;
        for (Family f : {Family::electricPiano, Family::guitar}) {
            if (x.w(f) > x.w(keys)) keys = f;
        }
        int velocity = velocityOf(48 + 24 * bright);
        for (std::size_t i = 0; i < k.voicing.size(); ++i) {
            if (k.voicing[i] < 0) continue;
            startNote(x, familyChannel(keys), k.voicing[i], velocity, offset + static_cast<int>(i) * 3600, 48000 * 5,
                      NoteTable::harmony);
        }
    }
    if (x.w(Family::bass) >= playable) {
        playBass(x, offset, 0, true);
    } else {
        playFoundation(x, offset);
    }
}

// The pitch class a chord stands on: its root, and after the opening now and then its third
// or fifth (an inversion), so a chord's bass differs from one time round to the next.
int Composer::bassToneClass(Context& x) {
    const ClockState& k = x.s.clock;
    if (opening(x) || !x.random.chance(0.3f)) return k.rootClass;
    for (int interval : {x.random.chance(0.5f) ? 7 : 3, 4, 7, 3}) {
        if ((k.chordMask >> ((k.rootClass + interval) % 12)) & 1) return (k.rootClass + interval) % 12;
    }
    return k.rootClass;
}

// Without a bass the chord still stands on its root: a low held note on the chord voice
// (or the keys), an octave or two under the voicing.
void Composer::playFoundation(Context& x, int offset) const {
    ClockState& k = x.s.clock;
    // A held voice takes the root whenever one plays: a guitar's or a piano's lowest notes
    // are all overtones, with little at their fundamental.
    int ch = -1;
    float weight = 0;
    const auto heaviest = [&](std::initializer_list<Family> voices) {
        for (Family f : voices) {
            if (x.w(f) >= playable && x.w(f) > weight) {
                weight = x.w(f);
                ch = familyChannel(f == Family::choir ? Family::pad : f);
            }
        }
    };
    heaviest({Family::strings, Family::pad, Family::choir, Family::organ});
    if (ch < 0) heaviest({Family::piano, Family::electricPiano, Family::guitar});
    if (ch < 0) return;
    // The root, now and then the third or fifth, in the lowest octave: F#1 … F2 in the
    // opening, later as far down as D1 as the bass's own register wanders, so the same chord
    // need not stand on the same note.
    const int bassClass = bassToneClass(x);
    const int lowest = 30 + (opening(x) ? 0 : std::clamp(k.bassLift, -4, 0));
    const int root = lowest + ((bassClass - lowest) % 12 + 12) % 12;
    const bool held = ch == familyChannel(Family::strings) || ch == familyChannel(Family::pad) || ch == familyChannel(Family::organ);
    // The pad's low notes carry far more weight than the other voices' do.
    const float base = ch == familyChannel(Family::pad) ? 36.0f : 52.0f;
    const int velocity = velocityOf((base + 8 * weight + 6 * (x.random.uniform() - 0.5f)) * x.dynamics());
    startNote(x, ch, root, velocity, offset, held ? heldForever : 48000 * 4, NoteTable::harmony);
}

// The band has gone quiet: its loudest recent note has died away (keys ring on after their
// note ends, but their sound is gone by then), and no held chord carries on under it.
bool Composer::bandFaded(const Context& x) {
    return x.s.features.recentVelocity < fadedVelocity && !holdsChord(x);
}

bool Composer::holdsChord(const Context& x) {
    for (Family f : {Family::pad, Family::strings, Family::organ, Family::choir}) {
        if (x.w(f) >= playable) return true;
    }
    return false;
}

void Composer::onTick(Context& x, int offset) const {
    ClockState& k = x.s.clock;
    int tickInBar = k.tick % 16;
    if (tickInBar % 8 == 0 && k.barLineOffset < 0) k.barLineOffset = offset;
    if (!x.c.full.hasPitchGuidance && (k.voicing[0] < 0 || (tickInBar == 0 && k.ticksInChord >= 16))) {
        advanceInnerHarmony(x);
        playChord(x, offset);
    } else if (tickInBar == 0 && k.ticksInChord >= 16 && !holdsChord(x)) {
        playChord(x, offset);  // keys alone: strike the chord again each bar so it never dies away
    }
    if (tickInBar == 0 && k.sectionKind != static_cast<int>(SectionKind::breakdown)) ++k.barsSinceBreakdown;
    if (tickInBar == 0 && (--k.sectionBarsLeft <= 0 || restOverdue(x))) startSection(x);
    if (k.tick % phraseTicks == 0) startPhrase(x);
    // Velocity rises toward the middle of the phrase and falls toward its end.
    const float inPhrase = static_cast<float>(k.tick % phraseTicks) / static_cast<float>(phraseTicks);
    x.s.features.phraseDynamics = 0.9f + 0.18f * std::sin(3.14159265f * inPhrase);
    float strength = metric[static_cast<std::size_t>(tickInBar)];
    playMelody(x, offset, strength);
    playComp(x, offset, strength);
    // The last beat of a bar in which the band has fallen silent: a soft stroke leads into
    // the downbeat, so it does not strike out of a hole.
    // So does a soft stroke where nobody but the drums has struck a note for a beat and a half:
    // the trio's notes die away within a second, and a bar of space must not become a hole.
    const bool waited = k.ticksSinceAttack >= quietTicks && !holdsChord(x);
    if (tickInBar % 2 == 0 && ((tickInBar >= 12 && bandFaded(x)) || waited)) playComp(x, offset, strength, true);
    ++k.ticksSinceAttack;
    playBrokenChord(x, offset, tickInBar);
    if (x.w(Family::bass) >= playable && k.leadFamily != static_cast<int>(Family::bass)) playBass(x, offset, tickInBar, false);
    playDrums(x, offset, tickInBar);
    if (variant_ == Variant::base) playCounter(x, offset, tickInBar);
}

// A note struck in the last beat of a bar rings on through the first beat of the next: the
// chord the conductor changes to may come a sixteenth or two after the bar line, and a line
// that stopped at the line would leave a hole just before the change strikes.
int Composer::ringingIntoTheNextBar(const ComposerState& s, int tick, int from) const {
    const int tickInBar = tick % 16;
    if (tickInBar < from) return 0;
    return static_cast<int>(tickLength(s, tick) * static_cast<float>(16 - tickInBar + 4));
}

float Composer::barSeconds(const ComposerState& s) const {
    return 16.0f * (tickLength(s, 0) + tickLength(s, 2)) / 2.0f / 48000.0f;
}

bool Composer::drummed(const Context& x) {
    return feature(x.style(), Feature::drums) >= 0.08f && !x.c.full.drumless && x.c.cfgDrums > 0;
}

// Drums that have played too long without a rest break down now, mid-section.
bool Composer::restOverdue(const Context& x) const {
    const ClockState& k = x.s.clock;
    return drummed(x) && k.sectionKind != static_cast<int>(SectionKind::breakdown) &&
           static_cast<float>(k.barsSinceBreakdown) * barSeconds(x.s) >= restOverdueSeconds;
}

void Composer::startSection(Context& x) const {
    ClockState& k = x.s.clock;
    const float barSeconds = this->barSeconds(x.s);
    // Drums that have played for about three minutes rest in the next section, so no five
    // minutes go by without a breath.
    const bool restDue = drummed(x) && static_cast<float>(k.barsSinceBreakdown) * barSeconds >= restDueSeconds;
    SectionPlan plan = planSection(static_cast<SectionKind>(k.sectionKind), k.sectionCount,
                                   familyWeights(x.style()), barSeconds, x.random, restDue);
    k.themeReturns = sectionReturns(k.sectionCount) && plan.kind == SectionKind::full && k.themeLength > 0 ? 1 : 0;
    if (k.themeReturns) {
        // The theme again, its rhythm and shape kept, now and then a step or two higher or
        // lower in the scale.
        static constexpr std::array<int, 4> degrees{0, 0, 2, -1};
        const int moved = degrees[static_cast<std::size_t>(x.random.between(0, 3))];
        k.motifLength = k.themeLength;
        for (int i = 0; i < k.themeLength; ++i) {
            const std::int32_t note = k.theme[static_cast<std::size_t>(i)];
            k.motif[static_cast<std::size_t>(i)] = note + (moved << 8);
        }
    }
    k.barsSinceBreakdown = plan.kind == SectionKind::breakdown ? 0 : k.barsSinceBreakdown;
    if (k.sectionCount == 0 || sectionReturns(k.sectionCount)) {
        k.voicingLift = 0;  // the opening's voicing, for the opening's material to come back in
        k.voicingOpen = 0;
        k.bassLift = 0;
        k.voicingColour = 0;
    } else {
        k.voicingLift = x.random.between(-9, 9);
        k.voicingOpen = x.random.chance(0.4f) ? 1 : 0;
        k.bassLift = x.random.between(-7, 7);
        k.voicingColour = drawColour(x.random);
    }
    ++k.sectionCount;
    k.sectionKind = static_cast<int>(plan.kind);
    k.sectionBarsLeft = plan.bars;
    k.sectionMuted = plan.muted;
    x.s.features.sectionDensity = plan.density;
    x.s.features.sectionRegister = plan.registerShift;
    x.s.features.sectionDynamics = plan.dynamics;
}

// A new two-bar phrase: who leads it, whether it breathes, and what it does with the motif.
// Phrases come in periods of four (`phraseRole`): a motif is stated, repeated, answered over
// the chord now sounding, and brought back to close the period. A motif leads at least two
// periods, so the whole period is heard again before a new one is stated.
void Composer::startPhrase(Context& x) const {
    ClockState& k = x.s.clock;
    const int place = k.phraseCount % 4;
    ++k.phraseCount;
    k.phraseAnchor = -1;  // taken from the first chord the lead plays over
    if (place == 0 || k.leadFamily < 0) {
        float total = 0;
        std::array<float, familyCount> chance{};
        for (Family f : {Family::piano, Family::electricPiano, Family::guitar, Family::bells}) {
            float w = x.w(f);
            if (w >= playable) chance[static_cast<std::size_t>(f)] = w * w;
            total += chance[static_cast<std::size_t>(f)];
        }
        k.leadFamily = -1;
        float pick = x.random.uniform() * total;
        for (std::size_t f = 0; f < familyCount && total > 0; ++f) {
            if (chance[f] <= 0) continue;
            pick -= chance[f];
            if (pick <= 0) {
                k.leadFamily = static_cast<int>(f);
                break;
            }
        }
        // A swinging trio trades: now and then the bass takes the lead for a chorus, or the
        // vibraphone sits in for one.
        const bool swings = feature(x.style(), Feature::swing) >= 0.45f;
        if (swings && x.w(Family::bass) >= playable && k.leadFamily >= 0 && x.random.chance(0.2f)) {
            k.leadFamily = static_cast<int>(Family::bass);
        } else if (swings && k.leadFamily == static_cast<int>(Family::piano) && x.random.chance(0.25f)) {
            k.leadFamily = static_cast<int>(Family::bells);
        }
    }
    if (k.motifRecording && k.themeLength == 0 && k.motifLength >= 3) {
        k.theme = k.motif;  // the stream's first motif of some length: its theme
        k.themeLength = k.motifLength;
    }
    if (place == 0 && !k.themeReturns && (k.motifLength == 0 || newMotifDue(k.motifPeriods, x.random))) {
        k.motifLength = 0;
        k.motifRecording = 1;
        k.motifPeriods = 0;
    } else {
        k.motifRecording = 0;
    }
    if (place == 0) ++k.motifPeriods;
    // A breakdown leaves room: the lead states and repeats, then lets the period go.
    const bool breaksDown = k.sectionKind == static_cast<int>(SectionKind::breakdown);
    k.phraseRests = (place == 3 && x.random.chance(0.2f + 0.5f * (1.0f - x.density()))) || (breaksDown && place >= 2) ? 1 : 0;
}

namespace {

struct MotifNote {
    int tick;
    int steps;
    int lengthIndex;
};

std::int32_t packMotif(MotifNote n) { return n.tick | ((n.steps + 64) << 8) | (n.lengthIndex << 16); }
MotifNote unpackMotif(std::int32_t v) { return {v & 0xFF, ((v >> 8) & 0xFF) - 64, (v >> 16) & 0xFF}; }

// The chord root nearest the middle of a voice's range: what motif steps count from.
int anchorOf(int rootClass, int center) {
    int a = center - ((center - rootClass) % 12 + 12) % 12;
    return center - a > 6 ? a + 12 : a;
}

}  // namespace

void Composer::playMelody(Context& x, int offset, float strength) const {
    ClockState& k = x.s.clock;
    if (k.leadFamily < 0 || k.phraseRests) return;
    Family f = static_cast<Family>(k.leadFamily);
    VoiceShape shape{60, 88, 72.0f, 14.0f, 6.0f, k.melodyLast, 0.2f, 1.0f};
    if (f == Family::bells) shape = {64, 96, 77.0f, 14.0f, 6.0f, k.melodyLast, 0.2f, 1.0f};
    if (f == Family::guitar) shape = {55, 84, 67.0f, 12.0f, 6.0f, k.melodyLast, 0.2f, 1.0f};
    const bool bassLeads = f == Family::bass;
    if (bassLeads) shape = {36, 62, 48.0f, 10.0f, 6.0f, k.bassLast, 0.2f, 1.0f};
    shape = x.shaped(shape);
    const int tickInPhrase = k.tick % phraseTicks;
    // Steps count from the root of the phrase's first chord, so the motif keeps its intervals
    // inside the phrase and moves as a whole to the chord of the phrase that repeats it.
    // A returning theme counts from the key's tonic instead: it is heard as itself over
    // whatever chord the conductor has reached, not as a copy of an earlier chord's line.
    if (k.phraseAnchor < 0) k.phraseAnchor = anchorOf(k.themeReturns ? k.tonic : k.rootClass, static_cast<int>(shape.center));
    if (k.motifRecording) k.motifAnchor = k.phraseAnchor;
    // Outside the answer the motif sounds exactly as stated, from the same pitch: a figure
    // the ear can take hold of, and a period that is heard again as a whole.
    const PhraseRole role = phraseRole(k.phraseCount - 1);
    const bool exactRepeat = !k.motifRecording && !k.themeReturns && k.motifAnchor >= 0 && role != PhraseRole::answer;
    const int anchor = exactRepeat ? k.motifAnchor : k.phraseAnchor;
    static constexpr std::array<int, 6> lengths{1, 2, 3, 4, 6, 8};
    int p = -1, pickLength = 0;
    bool ornament = false;
    if (!k.motifRecording && k.motifLength > 0) {
        // The motif again: same rhythm, its steps counted from the chord now sounding.
        const MotifNote* found = nullptr;
        MotifNote note{};
        for (int i = 0; i < k.motifLength && !found; ++i) {
            note = unpackMotif(k.motif[static_cast<std::size_t>(i)]);
            if (note.tick == tickInPhrase) found = &note;
        }
        if (!found || (!exactRepeat && x.random.chance(0.05f))) return;
        const bool last = note.tick == unpackMotif(k.motif[static_cast<std::size_t>(k.motifLength - 1)]).tick;
        int steps = note.steps;
        if (role == PhraseRole::answer && x.random.chance(0.3f)) steps += x.random.chance(0.5f) ? 1 : -1;
        p = pitchOfScaleSteps(scaleSteps(anchor, k.scaleMask) + steps, k.scaleMask);
        if (last && !exactRepeat && !((k.chordMask >> (p % 12)) & 1)) {
            // The motif's last note resolves onto a chord tone.
            for (int d : {-1, 1, -2, 2}) {
                if ((k.chordMask >> ((p + d + 12) % 12)) & 1) {
                    p += d;
                    break;
                }
            }
        }
        p = std::clamp(p, shape.low, shape.high);
        pickLength = note.lengthIndex;
        ornament = !exactRepeat && strength < 0 && x.random.chance(0.1f);
    } else {
        // A motif being stated gets the notes to be one: calm music's sparse line would
        // otherwise leave two or three, too few to be recognised when they come back.
        const bool roomy = k.sectionKind == static_cast<int>(SectionKind::breakdown);
        const float stating =
            k.motifRecording && strength >= 0 && !roomy ? motifOnsetLift(k.motifLength, tickInPhrase, phraseTicks) : 0.0f;
        const float bias = -0.6f + 2.0f * x.s.features.sectionDensity + 1.0f * x.calm() + stating;
        if (!NoteLogits::sampleOnset(NoteLogits::onsetLogit(x.c, bias, strength, 2.0f), x.c.temperature, x.random)) return;
        // After the opening the line is the composer's own over the chord and scale: on the
        // conductor's voiced octaves it would come back with the conductor's cycle.
        if (opening(x)) {
            NoteLogits::pitchLogits(x.c, x.inner, shape, x.logits);
        } else {
            lineLogits(x, shape);
        }
        p = NoteLogits::sample(x.logits, shape.low, shape.high, x.c.temperature, x.c.topK, x.random);
        if (p < 0) return;
        pickLength = std::clamp(static_cast<int>(x.random.uniform() * 4.0f + (1.0f - x.density()) * 2.5f), 0, 5);
        if (k.motifRecording && k.motifLength < static_cast<int>(k.motif.size())) {
            k.motif[static_cast<std::size_t>(k.motifLength++)] =
                packMotif({tickInPhrase, std::clamp(scaleSteps(p, k.scaleMask) - scaleSteps(anchor, k.scaleMask), -60, 60), pickLength});
        }
    }
    (bassLeads ? k.bassLast : k.melodyLast) = p;
    const int upright = feature(x.style(), Feature::swing) >= 0.45f ? channel::uprightBass : channel::fingerBass;
    const int ch = bassLeads ? upright : familyChannel(f);
    int length = static_cast<int>(tickLength(x.s, k.tick) * static_cast<float>(lengths[static_cast<std::size_t>(pickLength)]) * 0.95f);
    length = std::max(length, ringingIntoTheNextBar(x.s, k.tick, 12));
    float bright = feature(x.style(), Feature::brightness);
    int velocity = velocityOf((54 + 30 * bright + 8 * strength + 10 * (x.random.uniform() - 0.5f)) * x.dynamics() *
                              (bassLeads ? uprightWeight : 1.0f));
    int at = humanised(x, offset, 12.0f);
    if (bassLeads) {
        // A bass solo is played legato, each note held until the next (a bar at most), as the
        // walk is: the upright carries the trio's level, and a line that stopped between its
        // notes would leave the band in a hole.
        length = std::max(length, static_cast<int>(tickLength(x.s, k.tick) * 16.0f));
        releaseRole(x, NoteTable::melody, at);
    }
    if (ornament && at + 2400 < blockFrames) {
        // A grace note from the scale tone above, just before the note.
        int grace = pitchOfScaleSteps(scaleSteps(p, k.scaleMask) + 1, k.scaleMask);
        startNote(x, ch, grace, velocityOf(velocity * 0.7f), at, 2200, NoteTable::melody);
        at += 2400;
    }
    startNote(x, ch, p, velocity, at, length, NoteTable::melody);
    if (variant_ == Variant::base && f == Family::bells && bright > 0.5f && p + 12 < 108) {
        startNote(x, channel::celesta, p + 12, velocity - 20, at, length, NoteTable::melody);
    }
}

void Composer::playComp(Context& x, int offset, float strength, bool pickup) const {
    Family keys = Family::piano;
    for (Family f : {Family::electricPiano, Family::guitar}) {
        if (x.w(f) > x.w(keys)) keys = f;
    }
    if (x.w(keys) < playable) return;
    const float bias = -1.6f + 1.5f * x.s.features.sectionDensity;
    if (!pickup && !NoteLogits::sampleOnset(NoteLogits::onsetLogit(x.c, bias, strength, 1.5f), x.c.temperature, x.random)) return;
    VoiceShape shape = x.shaped({50, 74, 62.0f, 8.0f, 5.0f, -1, 0.0f, 1.8f});
    voicingLogits(x, shape);
    int notes = keys == Family::guitar ? 3 : 2;
    int length = static_cast<int>(tickLength(x.s, x.s.clock.tick) * (2.0f + 2.0f * x.random.uniform()));
    // A stroke late in the bar rings on past the bar line: cut short, it would leave the last
    // beat silent and the downbeat would strike out of nothing.
    length = std::max(length, ringingIntoTheNextBar(x.s, x.s.clock.tick, 8));
    int velocity = velocityOf((40 + 24 * feature(x.style(), Feature::brightness) + 6 * strength +
                               8 * (x.random.uniform() - 0.5f)) * x.dynamics() * (pickup ? 0.8f : 1.0f));
    offset = humanised(x, offset, 10.0f);
    for (int i = 0; i < notes; ++i) {
        int p = NoteLogits::sample(x.logits, 0, 127, x.c.temperature, x.c.topK, x.random);
        if (p < 0) break;
        for (int q = std::max(0, p - 2); q <= std::min(127, p + 2); ++q) x.logits[static_cast<std::size_t>(q)] = -1e9f;
        int strum = keys == Family::guitar ? std::min(i * 480, blockFrames - 1 - offset) : 0;
        startNote(x, familyChannel(keys), p, velocity, offset + strum, length, NoteTable::comp);
        if (variant_ == Variant::base && keys == Family::guitar && i == 0) {
            startNote(x, channel::harp, p + 12, velocity - 14, offset, length, NoteTable::comp);
        }
    }
}

// Calm music: the sounding chord broken into single notes on the eighths, up and down, an
// octave over the held voicing, softly, on the keys, guitar or bells, whichever the style
// weighs most (heard at least softly even where the style barely names it).
Family Composer::brokenChordVoice(const Context& x) {
    Family voice = Family::piano;
    for (Family f : {Family::electricPiano, Family::guitar, Family::bells}) {
        if (x.w(f) > x.w(voice)) voice = f;
    }
    return voice;
}

void Composer::playBrokenChord(Context& x, int offset, int tickInBar) const {
    const float calm = x.calm();
    if (calm <= 0 || tickInBar % 2 != 0) return;
    const Family voice = brokenChordVoice(x);
    const float chance = (tickInBar % 8 == 0 ? 0.9f : 0.6f) * std::sqrt(calm);
    if (!x.random.chance(chance)) return;
    std::array<int, 4> tones{};
    int n = 0;
    for (int p : x.s.clock.voicing) {
        tones[static_cast<std::size_t>(n)] = p;
        n += p >= 0;
    }
    if (n < 2) return;
    for (int i = 1; i < n; ++i) {  // the voicing's few notes from low to high
        for (int j = i; j > 0 && tones[static_cast<std::size_t>(j)] < tones[static_cast<std::size_t>(j - 1)]; --j) {
            std::swap(tones[static_cast<std::size_t>(j)], tones[static_cast<std::size_t>(j - 1)]);
        }
    }
    const int cycle = 2 * n - 2;  // up and back down without repeating the ends
    const int step = (x.s.clock.tick / 2) % cycle;
    int p = tones[static_cast<std::size_t>(step < n ? step : cycle - step)];
    if (p + 12 <= 88) p += 12;
    const float bright = feature(x.style(), Feature::brightness);
    const int velocity = velocityOf((34 + 14 * bright + 8 * (x.random.uniform() - 0.5f)) * x.dynamics());
    const int length = static_cast<int>(tickLength(x.s, x.s.clock.tick) * 6.0f);
    startNote(x, familyChannel(voice), p, velocity, humanised(x, offset, 10.0f), length, NoteTable::comp);
}

void Composer::playBass(Context& x, int offset, int tickInBar, bool chordStart) const {
    ClockState& k = x.s.clock;
    const StyleVector& st = x.style();
    float swing = feature(st, Feature::swing);
    float density = x.density();
    bool walking = swing >= 0.45f;
    float chance = 0;
    if (chordStart) {
        chance = 1.0f;
    } else if (walking) {
        // A walk on every beat, in two (on one and three) while the section is thin or
        // breaks down: a trio needs room.
        const auto kind = static_cast<SectionKind>(k.sectionKind);
        const bool inTwo = kind == SectionKind::thin || kind == SectionKind::breakdown;
        chance = tickInBar % (inTwo ? 8 : 4) == 0 ? 0.5f + 0.45f * density + 0.2f : 0.0f;
    } else {
        chance = tickInBar == 0 ? 0.95f : tickInBar == 8 ? 0.45f + 0.35f * density
                               : (tickInBar == 10 || tickInBar == 14) ? 0.25f * density : 0.0f;
    }
    if (chance <= 0 || !x.random.chance(chance)) return;
    // A walking bass sits higher: an upright's low strings boom under a trio. The bass moves
    // with the chord voices' register, in its own scale-wise line rather than on the
    // conductor's bass notes (those would repeat with the conductor's cycle).
    VoiceShape shape{28, 55, (walking ? 45.0f : 38.0f) + static_cast<float>(k.bassLift), 6.0f, 5.0f, k.bassLast,
                     0.12f, walking && !chordStart ? 1.2f : 2.2f};
    if (opening(x)) {
        NoteLogits::pitchLogits(x.c, x.inner, shape, x.logits);
    } else {
        lineLogits(x, shape);
    }
    if (chordStart || tickInBar == 0) {
        // The bass marks the root (now and then the third or fifth at a chord's start).
        const int marked = chordStart ? bassToneClass(x) : k.rootClass;
        for (int p = shape.low; p <= shape.high; ++p) {
            if (p % 12 == marked) x.logits[static_cast<std::size_t>(p)] += 4.0f;
        }
    }
    int p = NoteLogits::sample(x.logits, shape.low, shape.high, x.c.temperature, x.c.topK, x.random);
    if (p < 0) return;
    releaseRole(x, NoteTable::bass, offset);
    k.bassLast = p;
    float upright = std::clamp((swing - 0.3f) / 0.3f, 0.0f, 1.0f);
    int ch = upright >= 0.5f ? channel::uprightBass : channel::fingerBass;
    // A note holds until the next one ends it (four bars at most), a walk's too: a walk in two
    // leaves beats out, and a note that stopped short there would leave a hole before the
    // downbeat that the next chord then strikes into.
    const int held = 64;
    int length = static_cast<int>(tickLength(x.s, k.tick) * static_cast<float>(held) * 0.92f);
    const float accent = chordStart ? 6.0f : tickInBar == 0 ? 3.0f : 0.0f;  // the bass marks the change
    const float weight = ch == channel::uprightBass ? uprightWeight : 1.0f;
    const int velocity = velocityOf((70 + 18 * density + accent + 8 * (x.random.uniform() - 0.5f)) * x.dynamics() * weight);
    startNote(x, ch, p, velocity, chordStart ? offset : humanised(x, offset, 5.0f), length, NoteTable::bass);
}

void Composer::playDrums(Context& x, int offset, int tickInBar) const {
    const StyleVector& st = x.style();
    float drums = feature(st, Feature::drums);
    if (x.c.full.drumless || drums < 0.08f || x.c.cfgDrums <= 0) return;
    const float gain = x.drumsGain();
    if (gain < 0.1f) return;  // the section rests the drums
    float level = std::clamp(drums * x.c.cfgDrums / 4.0f, 0.0f, 1.3f) * gain;
    float density = x.density();
    bool swing = feature(st, Feature::swing) >= 0.45f;
    // A swinging band plays brushes; it takes up sticks only to drive a section that lifts.
    const bool drives = x.s.clock.sectionKind == static_cast<int>(SectionKind::lift) && density >= 0.7f;
    bool brushes = feature(st, Feature::brushes) >= 0.5f || (swing && (feature(st, Feature::brushes) >= 0.2f || !drives));
    int ch = brushes ? channel::brushKit : channel::drumKit;
    const float dynamics = x.s.features.sectionDynamics;
    auto hit = [&](int pitch, float chance, float loudness) {
        if (x.random.chance(std::clamp(chance * (0.55f + 0.45f * level), 0.0f, 1.0f))) {
            int v = velocityOf(((34 + 62 * loudness) * (0.55f + 0.45f * level) + 8 * (x.random.uniform() - 0.5f)) * dynamics);
            // The kick on the bar line is exact; the rest leans a few milliseconds back.
            int at = pitch == 36 && tickInBar == 0 ? offset : humanised(x, offset, 4.0f);
            startNote(x, ch, pitch, v, at, 4800, NoteTable::drums);
        }
    };
    const ClockState& k = x.s.clock;
    const int chordTicks = 8 * k.halfBarsPerChord;
    if (chordTicks > 0 && k.ticksInChord == 0 && k.chordCount % 4 == 1) {
        hit(swing ? 51 : 49, 0.4f, 0.5f);  // now and then a cymbal opens the new phrase of chords
    }
    if (chordTicks >= 16 && k.chordCount % 4 == 0 && k.ticksInChord >= chordTicks - 4 && k.ticksInChord < chordTicks) {
        // The last beat before a phrase of chords: a fill leads into the change, a different
        // one from phrase to phrase. (No toms: the kit's start too sharply for this music.)
        const int step = k.ticksInChord - (chordTicks - 4);
        const float rising = 0.3f + 0.1f * static_cast<float>(step);
        if (step == 0) x.s.clock.fillKind = x.random.between(0, 3);
        switch (k.fillKind) {
        case 0:  // snare strokes rising in weight
            hit(38, 0.7f, rising);
            if (!swing) hit(42, 0.5f, 0.3f);
            break;
        case 1:  // kick and snare answering each other
            hit(step % 2 == 0 ? 36 : 38, 0.8f, swing && step % 2 == 0 ? 0.0f : rising);
            break;
        case 2:  // the band drops out for the beat; only a pickup on its last sixteenth
            if (step == 3) hit(38, 0.6f, 0.35f);
            break;
        default:  // an open hi-hat on the off-beat, a stroke to land
            if (step == 1) hit(swing ? 44 : 46, 0.9f, 0.4f);
            if (step == 3) hit(38, 0.8f, 0.45f);
            break;
        }
        return;
    }
    if (swing) {
        // Ride "spang-a-lang", feathered kick, hi-hat on two and four, brushed snare comments.
        static constexpr std::array<float, 16> ride{0.95f, 0, 0, 0, 0.95f, 0, 0.75f, 0, 0.95f, 0, 0, 0, 0.95f, 0, 0.75f, 0};
        hit(51, ride[static_cast<std::size_t>(tickInBar)], 0.55f);
        if (tickInBar == 4 || tickInBar == 12) hit(44, 0.9f, 0.5f);
        // The kick only feathered: the brush kit's kick sounds some 12 dB over its other
        // strokes at the same velocity, and in a thin bar it would thump out of the space.
        if (tickInBar % 4 == 0) hit(36, 0.25f + 0.3f * density, 0.0f);
        if (tickInBar % 2 == 0) hit(38, 0.12f + 0.25f * density, brushes ? 0.45f : 0.3f);
        return;
    }
    static constexpr std::array<float, 16> kick{0.95f, 0, 0, 0.1f, 0, 0, 0.15f, 0, 0.55f, 0, 0.35f, 0, 0, 0, 0.2f, 0};
    static constexpr std::array<float, 16> snare{0, 0, 0, 0, 0.92f, 0, 0, 0, 0, 0, 0, 0, 0.95f, 0, 0, 0.08f};
    hit(36, kick[static_cast<std::size_t>(tickInBar)] * (0.7f + 0.5f * density), 0.85f);
    hit(brushes ? 38 : (density < 0.35f ? 37 : 38), snare[static_cast<std::size_t>(tickInBar)], 0.7f);
    float hat = tickInBar % 2 == 0 ? 0.85f : 0.5f * density;
    hit(42, hat, tickInBar % 4 == 0 ? 0.5f : 0.35f);
}

void Composer::playCounter(Context& x, int offset, int tickInBar) const {
    ClockState& k = x.s.clock;
    if (tickInBar % 8 != 4) return;
    Family voice = Family::strings;
    for (Family f : {Family::choir, Family::bells, Family::electricPiano}) {
        if (static_cast<int>(f) != k.leadFamily && x.w(f) > x.w(voice)) voice = f;
    }
    if (static_cast<int>(voice) == k.leadFamily || x.w(voice) < 0.2f || !x.random.chance(0.45f)) return;
    VoiceShape shape = x.shaped({50, 72, 58.0f, 8.0f, 5.0f, k.counterLast, 0.3f, 1.3f});
    NoteLogits::pitchLogits(x.c, x.inner, shape, x.logits);
    int p = NoteLogits::sample(x.logits, shape.low, shape.high, x.c.temperature, x.c.topK, x.random);
    if (p < 0) return;
    k.counterLast = p;
    offset = humanised(x, offset, 12.0f);
    int length = static_cast<int>(tickLength(x.s, k.tick) * 7.5f);
    startNote(x, familyChannel(voice), p, velocityOf((40 + 20 * feature(x.style(), Feature::brightness)) * x.dynamics()), offset, length,
              NoteTable::counter);
}

// Sixteenths at 58–120 beats per minute from the style, or as the chords set them.
float Composer::styleTickSamples(const StyleVector& st) {
    float bpm = 58.0f + 62.0f * std::clamp(feature(st, Feature::tempo), 0.0f, 1.0f);
    return 48000.0f * 60.0f / bpm / 4.0f;
}

// Swing lengthens the first eighth of each beat; a pair of sixteenths keeps its length.
float Composer::tickLength(const ComposerState& s, int tick) const {
    const StyleVector& st = s.features.smoothed;
    float base = s.features.tickSamples > 0 ? s.features.tickSamples : styleTickSamples(st);
    float swing = std::clamp(feature(st, Feature::swing), 0.0f, 1.0f) * 0.3f;
    return ((tick % 4) + 4) % 4 < 2 ? base * (1.0f + swing) : base * (1.0f - swing);
}

// A late start of 0–`ms` milliseconds (more where the style swings or strums), kept in the block.
int Composer::humanised(Context& x, int offset, float ms) const {
    const StyleVector& st = x.style();
    const float loose = 1.0f + std::clamp(feature(st, Feature::swing) * 1.2f + feature(st, Feature::guitar) * 0.6f, 0.0f, 1.2f);
    const int delay = static_cast<int>(x.random.uniform() * ms * loose * 48.0f);
    return std::min(offset + delay, blockFrames - 1);
}

void Composer::startNote(Context& x, int channel, int pitch, int velocity, int offset, int length, NoteTable::Role role) {
    if (pitch < 0 || pitch > 127) return;
    const std::int32_t expression = x.s.clock.expression[static_cast<std::size_t>(channel)];
    if (expression >= 0 && expression < inaudibleExpression) return;  // nobody would hear it: no voice
    if (role != NoteTable::drums) {
        x.s.clock.ticksSinceAttack = 0;
        velocity = std::min(velocity, x.entryCeiling);
        x.s.features.recentVelocity = std::max(x.s.features.recentVelocity, static_cast<float>(velocity));
    }
    NoteTable::Note* slot = nullptr;
    for (NoteTable::Note& n : x.s.notes.notes) {
        if (n.role != NoteTable::free && n.channel == channel && n.pitch == pitch) {
            x.events.add({offset, MidiEvent::Type::noteOff, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(pitch), 0});
            slot = &n;
            break;
        }
    }
    // A comp stroke or a melody note on a tone of the chord still ringing strikes it again but
    // leaves it the chord's: a short note must not cut the chord off and leave a hole before
    // the next.
    if (slot && (role == NoteTable::comp || role == NoteTable::melody) && slot->role == NoteTable::harmony &&
        slot->remaining > offset + length) {
        x.events.add({offset, MidiEvent::Type::noteOn, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(pitch),
                      static_cast<std::uint8_t>(velocity), static_cast<std::uint8_t>(role)});
        return;
    }
    if (!slot) {
        for (NoteTable::Note& n : x.s.notes.notes) {
            if (n.role == NoteTable::free) {
                slot = &n;
                break;
            }
        }
    }
    if (!slot) {
        // Full: the note closest to its end makes room.
        slot = &*std::min_element(x.s.notes.notes.begin(), x.s.notes.notes.end(),
                                  [](const auto& a, const auto& b) { return a.remaining < b.remaining; });
        x.events.add({offset, MidiEvent::Type::noteOff, static_cast<std::uint8_t>(slot->channel),
                      static_cast<std::uint8_t>(slot->pitch), 0});
    }
    *slot = {channel, pitch, offset + std::max(length, 1), role};
    x.events.add({offset, MidiEvent::Type::noteOn, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(pitch),
                  static_cast<std::uint8_t>(velocity), static_cast<std::uint8_t>(role)});
}

// A channel faded out of hearing lets its notes go, so the synthesiser stops rendering them.
void Composer::releaseChannel(Context& x, int channel) {
    for (NoteTable::Note& n : x.s.notes.notes) {
        if (n.role != NoteTable::free && n.channel == channel) n.remaining = 0;
    }
}

void Composer::releaseRole(Context& x, NoteTable::Role role, int offset) {
    for (NoteTable::Note& n : x.s.notes.notes) {
        if (n.role == role) n.remaining = std::min(n.remaining, offset);
    }
}

void Composer::endNotes(NoteTable& notes, MidiEventList& events) {
    for (NoteTable::Note& n : notes.notes) {
        if (n.role == NoteTable::free) continue;
        if (n.remaining < blockFrames) {
            events.add({std::max(0, n.remaining), MidiEvent::Type::noteOff, static_cast<std::uint8_t>(n.channel),
                        static_cast<std::uint8_t>(n.pitch), 0});
            n = {};
        } else {
            n.remaining -= blockFrames;
        }
    }
}

}  // namespace orvane::mlx::composer
