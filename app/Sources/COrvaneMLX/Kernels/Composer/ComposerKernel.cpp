#include "COrvaneMLX/Kernels/Composer/ComposerKernel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "COrvaneMLX/Runtime/KernelWeights.h"
#include "COrvaneMLX/Runtime/RuntimeErrors.h"
#include "OrvaneBase/Error.h"

namespace orvane::mlx::composer {

namespace {

// Copies the record byte for byte, so the shape has to cover sizeof(T) in four-byte elements.
template <typename T>
Array stateArray(const T& record, Dtype dtype, Shape shape) {
    Array a = Array::zeros(std::move(shape), dtype);
    std::memcpy(a.mutableData<void>(), &record, sizeof(T));
    return a;
}

template <typename T>
void readRecord(const Array& a, T& record, const char* name) {
    // The copy is a raw one, so the byte count must match the record exactly; the shape itself
    // serves only the message.
    if (a.nbytes() != sizeof(T) || dtypeSize(a.dtype()) != 4) {
        throw Error(errors::stepFunction, 20,
                    std::string("the composer's state array ") + name + " has shape " + shapeText(a.shape()) +
                        " of type " + dtypeName(a.dtype()) + ", which is not its own");
    }
    std::memcpy(&record, a.rawData(), sizeof(T));
}

float scalar(const Array& a, const char* name) {
    if (a.size() != 1) throw Error(errors::stepFunction, 21, std::string("the input ") + name + " must hold one value");
    switch (a.dtype()) {
    case Dtype::Float32:
        return *a.data<float>();
    case Dtype::Int32:
        return static_cast<float>(*a.data<std::int32_t>());
    default:
        // The converted temporary lives until the end of the return expression, after its value
        // has been read.
        return *a.astype(Dtype::Float32).data<float>();
    }
}

// An integer setting read as it was sent; a real-valued one is rounded toward zero and
// kept inside int range (`fallback` when it is not a number).
int integerScalar(const Array& a, const char* name, int fallback) {
    // Integers skip the float path because a float holds whole numbers exactly only up to
    // 16,777,216. A real value such as 2.7 becomes 2.
    if (a.size() == 1 && a.dtype() == Dtype::Int32) return *a.data<std::int32_t>();
    const float v = scalar(a, name);
    if (!std::isfinite(v)) return fallback;
    return static_cast<int>(std::clamp(v, -1e9f, 1e9f));
}

// The span points into the array's own storage, so it must not outlive the array.
std::span<const std::int32_t> slotsOf(const Array& a, const char* name) {
    if (a.dtype() != Dtype::Int32 || a.size() != ComposerKernel::tokenSlots) {
        throw Error(errors::stepFunction, 22,
                    std::string("the input ") + name + " must be int32 [1, 1, 141], not " + dtypeName(a.dtype()) + " " +
                        shapeText(a.shape()));
    }
    return {a.data<std::int32_t>(), a.size()};
}

// Why `s` cannot be a state this kernel wrote, or null. The composer indexes its tables by
// clock fields and counts samples to the next tick, so a damaged state file would otherwise
// read outside them or clock forever.
const char* invalidStateReason(const ComposerState& s) {
    const ClockState& k = s.clock;
    constexpr std::int32_t clockLimit = INT32_MAX - 1;  // room for this step's increment
    if (k.step < 0 || k.step > clockLimit || k.tick < 0 || k.tick > clockLimit) return "a frame or tick count out of range";
    if (k.tonic < 0 || k.tonic >= 12) return "a tonic that is no pitch class";
    if (k.degree < 0 || k.degree >= 4) return "a chord degree out of range";
    if (k.leadFamily < -1 || k.leadFamily >= static_cast<std::int32_t>(familyCount)) return "an unknown instrument family";
    if (k.motifLength < 0 || k.motifLength > static_cast<std::int32_t>(k.motif.size())) return "a motif of impossible length";
    for (std::int32_t note : k.motif) {
        if (note < 0 || (note >> 16) >= 6) return "a motif note of unknown length";
    }
    if (k.themeLength < 0 || k.themeLength > static_cast<std::int32_t>(k.theme.size())) return "a theme of impossible length";
    for (std::int32_t note : k.theme) {
        if (note < 0 || (note >> 16) >= 6) return "a theme note of unknown length";
    }
    if (k.sectionKind < 0 || k.sectionKind > 3) return "an unknown kind of section";
    if (k.fillKind < 0 || k.fillKind > 3) return "an unknown kind of fill";
    if (k.phraseAnchor < -1 || k.phraseAnchor > 127 || k.motifAnchor < -1 || k.motifAnchor > 127) {
        return "a motif anchor that is no pitch";
    }
    if (k.halfBarsPerChord < 0 || k.halfBarsPerChord > 8 || k.chordFrames < 0) return "a chord length out of range";
    if (k.voicingLift < -12 || k.voicingLift > 12 || k.voicingOpen < 0 || k.voicingOpen > 1 || k.bassLift < -12 ||
        k.bassLift > 12) {
        return "a chord voicing out of range";
    }
    if (k.motifPeriods < 0) return "a motif period count out of range";
    if (k.voicingColour < 0 || k.voicingColour > 11) return "a chord colour out of range";
    const float tickSamples = s.features.tickSamples;
    if (!(tickSamples >= 0.0f && tickSamples <= 48000.0f)) return "a tick length out of range";
    for (float v : s.features.sectionGain) {
        if (!(v >= 0.0f && v <= 1.0f)) return "an instrument gain out of range";
    }
    for (float v : {s.features.sectionDensity, s.features.sectionRegister, s.features.sectionDynamics, s.features.phraseDynamics}) {
        if (!std::isfinite(v) || std::fabs(v) > 12.0f) return "a section setting out of range";
    }
    const float toTick = s.features.samplesToTick;
    if (!(toTick >= 0.0f && toTick <= 48000.0f)) return "a tick distance out of range";
    for (float v : s.features.smoothed) {
        if (!std::isfinite(v)) return "a style feature that is not a number";
    }
    return nullptr;
}

constexpr std::size_t conditioningInputs = 6;  // tokens, temperature, top_k, three guidance weights

constexpr float targetPower = 0.0126f; // −19 dBFS RMS, where the engine levels to
constexpr float quietPower = 1e-6f;    // −60 dBFS: too quiet to level from (a rest, a fade)
constexpr float minLevelGain = 0.5f;   // −6 dB
constexpr float maxLevelGain = 16.0f;  // +24 dB: a soft piano at night needs more than +21.6
constexpr float peakCeiling = 0.7f;
constexpr std::int32_t mixCarriesAfterSteps = 25;  // a second: far more than any warm-up

// The stage as the arrangement asks for it: a lone voice stands narrow near the middle, a
// bed of held chords (pads, strings, organ, choir) spreads wide, and each voice beside the
// first (keys, guitar, bells, bass, drums) widens it a little.
float stageCorrelation(const FrameConditioning& c, const ComposerState& s) {
    const std::array<float, familyCount> w = Composer::arrangedWeights(s);
    const auto at = [&](Family f) { return std::clamp(w[static_cast<std::size_t>(f)], 0.0f, 1.0f); };
    float bed = 0, voices = 0;
    for (Family f : {Family::pad, Family::strings, Family::organ, Family::choir}) bed += at(f);
    for (Family f : {Family::piano, Family::electricPiano, Family::guitar, Family::bells, Family::bass}) {
        voices += std::min(1.0f, at(f) / 0.5f);
    }
    if (!c.full.drumless && c.cfgDrums > 0) {
        voices += std::min(1.0f, s.features.smoothed[index(Feature::drums)] / 0.5f) * s.features.sectionGain[familyCount];
    }
    const float spread = std::clamp(0.85f * std::min(bed, 1.0f) + 0.15f * std::max(0.0f, voices - 1.0f), 0.0f, 1.0f);
    return StereoImage::widest - (StereoImage::widest - StereoImage::narrowest) * spread;
}

}  // namespace

// The style table is built from the data of styleWeight_, so that member has to be initialised
// before it. Any variant setting other than "base" selects the small composer.
ComposerKernel::ComposerKernel(const Metadata& metadata, const TensorMap& weights)
    : soundFontWeight_(requireWeight(weights, composerFile::soundFont, Dtype::UInt8)),
      styleWeight_(requireWeight(weights, composerFile::styleTable, Dtype::Float32,
                                 {static_cast<std::int64_t>(StyleTable::levels), static_cast<std::int64_t>(StyleTable::codes),
                                  static_cast<std::int64_t>(StyleTable::entrySize)})),
      styleTable_({styleWeight_.data<float>(), styleWeight_.size()}),
      composer_(requireSetting(metadata, composerFile::variant) == "base" ? Variant::base : Variant::small) {
    if (auto it = metadata.find(composerFile::polyphony); it != metadata.end()) {
        // Text that isn't a number parses as 0 and so becomes 16 voices; a missing setting leaves
        // the member's default.
        polyphony_ = std::clamp(std::atoi(it->second.c_str()), 16, 256);
    }
    auto token = metadata.find(composerFile::tokenOutput);
    tokenOutput_ = token != metadata.end() && token->second == "true";
    // Has to follow the polyphony setting, which makeRenderer() passes on.
    renderer_ = makeRenderer();
    // Both output sets are allocated once here and reused by every step, which is why step() must
    // choose the set its caller isn't feeding back.
    for (Outputs& o : outputs_) {
        o.audio = Array::zeros({2, frames}, Dtype::Float32);
        o.notes = Array::zeros({1, playedNotesShown, 3}, Dtype::Int32);
        o.state = {Array::zeros({4}, Dtype::UInt32),
                   Array::zeros({static_cast<std::int64_t>(sizeof(ClockState) / 4)}, Dtype::Int32),
                   Array::zeros({static_cast<std::int64_t>(NoteTable::capacity), 4}, Dtype::Int32),
                   Array::zeros({static_cast<std::int64_t>(sizeof(FeatureState) / 4)}, Dtype::Float32)};
    }
}

std::unique_ptr<FluidRenderer> ComposerKernel::makeRenderer() const {
    return std::make_unique<FluidRenderer>(
        std::span<const std::uint8_t>(soundFontWeight_.data<std::uint8_t>(), soundFontWeight_.size()), polyphony_,
        composer_.channelsUsed());
}

// The order of random, clock, notes and features is fixed: readState() and the end of step() use
// the same one.
std::vector<Array> ComposerKernel::initialState() {
    ComposerState s;
    return {stateArray(s.random, Dtype::UInt32, {4}),
            stateArray(s.clock, Dtype::Int32, {static_cast<std::int64_t>(sizeof(ClockState) / 4)}),
            stateArray(s.notes, Dtype::Int32, {static_cast<std::int64_t>(NoteTable::capacity), 4}),
            stateArray(s.features, Dtype::Float32, {static_cast<std::int64_t>(sizeof(FeatureState) / 4)})};
}

std::vector<Array> ComposerKernel::step(const std::vector<Array>& inputs) {
    const std::size_t fixed = conditioningInputs + 1 + composerFile::stateCount;
    if (inputs.size() < fixed || inputs.size() > fixed + 2) {
        throw Error(errors::stepFunction, 23,
                    "the composer takes 11 to 13 inputs (tokens, five settings, up to two negative token inputs, "
                    "the style-token placeholder and four state arrays), not " +
                        std::to_string(inputs.size()));
    }
    const std::size_t negatives = inputs.size() - fixed;
    const std::size_t firstState = conditioningInputs + negatives + 1;
    FrameConditioning conditioning = readConditioning(inputs, negatives);
    readState(inputs, firstState);
    if (!continuesLastStep()) startFromSilence();

    events_.clear();
    composer_.step(conditioning, state_, events_);
    events_.sort();

    Outputs& out = nextOutputs(inputs, firstState);
    float* left = out.audio.mutableData<float>();
    float* right = left + frames;
    renderer_->setRoomDecay(roomDecaySeconds(state_.features.smoothed));
    renderer_->render(events_, {left, static_cast<std::size_t>(frames)}, {right, static_cast<std::size_t>(frames)});
    // A sample that is not a number (never expected) becomes silence rather than reaching
    // the speakers or the level followers below. Each channel's blocker is a recursion that
    // waits on its last output: run side by side, the two overlap.
    for (int i = 0; i < frames; ++i) {
        left[i] = dcLeft_.next(std::isfinite(left[i]) ? left[i] : 0.0f);
        right[i] = dcRight_.next(std::isfinite(right[i]) ? right[i] : 0.0f);
    }
    tone_.process({left, static_cast<std::size_t>(frames)}, {right, static_cast<std::size_t>(frames)});
    image_.process({left, static_cast<std::size_t>(frames)}, {right, static_cast<std::size_t>(frames)},
                   stageCorrelation(conditioning, state_));
    levelAudio(left, right);
    textures_.add(state_.features.smoothed[index(Feature::vinyl)], state_.features.smoothed[index(Feature::rain)],
                  {left, static_cast<std::size_t>(frames)}, {right, static_cast<std::size_t>(frames)});
    limitAudio(left, right);

    std::memcpy(out.state[0].mutableData<void>(), &state_.random, sizeof(RandomState));
    std::memcpy(out.state[1].mutableData<void>(), &state_.clock, sizeof(ClockState));
    std::memcpy(out.state[2].mutableData<void>(), &state_.notes, sizeof(NoteTable));
    std::memcpy(out.state[3].mutableData<void>(), &state_.features, sizeof(FeatureState));
    lastRandom_ = state_.random;
    lastStep_ = state_.clock.step;

    std::vector<Array> result;
    result.reserve(2 + composerFile::stateCount);
    result.push_back(out.audio);
    if (tokenOutput_) {
        writeNotes(out.notes);
        result.push_back(out.notes);
    }
    for (const Array& a : out.state) result.push_back(a);
    return result;
}

FrameConditioning ComposerKernel::readConditioning(const std::vector<Array>& inputs, std::size_t negatives) const {
    FrameConditioning c;
    c.full = TokenFrame::decode(slotsOf(inputs[0], "tokens"), styleTable_);
    c.temperature = scalar(inputs[1], "temperature");
    // The default already in the structure is the fallback, so an unusable top_k acts as if it had
    // not been set.
    c.topK = integerScalar(inputs[2], "top_k", c.topK);
    c.cfgStyle = scalar(inputs[3], "cfg_musiccoca");
    c.cfgNotes = scalar(inputs[4], "cfg_notes");
    c.cfgDrums = scalar(inputs[5], "cfg_drums");
    // A non-finite temperature or guidance weight is replaced by 1, so the composer gets finite
    // numbers for all four.
    if (!std::isfinite(c.temperature)) c.temperature = 1.0f;
    for (float* w : {&c.cfgStyle, &c.cfgNotes, &c.cfgDrums}) {
        if (!std::isfinite(*w)) *w = 1.0f;
    }
    if (negatives >= 1) c.withoutStyle = TokenFrame::decode(slotsOf(inputs[6], "tokens without style"), styleTable_);
    if (negatives >= 2) c.withoutPitch = TokenFrame::decode(slotsOf(inputs[7], "tokens without pitch guidance"), styleTable_);
    return c;
}

void ComposerKernel::readState(const std::vector<Array>& inputs, std::size_t first) {
    readRecord(inputs[first], state_.random, "state_0");
    readRecord(inputs[first + 1], state_.clock, "state_1");
    readRecord(inputs[first + 2], state_.notes, "state_2");
    readRecord(inputs[first + 3], state_.features, "state_3");
    // Checked after all four copies, since the checks read both the clock and the features. A
    // refused state throws before the composer can index anything with it.
    if (const char* reason = invalidStateReason(state_)) {
        throw Error(errors::stepFunction, 24, std::string("the composer's state holds ") + reason +
                                                  ": it does not come from this model");
    }
}

bool ComposerKernel::continuesLastStep() const {
    // The step count alone isn't enough, because two streams can be at the same frame; their
    // random words tell them apart. A negative lastOutput_ means no step has produced output yet,
    // so the first call counts as a new stream.
    return lastOutput_ >= 0 && state_.clock.step == lastStep_ && state_.random.words == lastRandom_.words;
}

// The renderer holds whatever the previous stream left ringing: silence it, and let the
// state's voices start over so the chord sounds again at once. A stream that starts over
// after this kernel has played a while is a new station in the same session: the mix's
// slow followers (tone, level, stage, limiter) describe the listener's room and level, not
// the old notes, and carry on, so the new station sounds finished from its first notes
// rather than settling for seconds. After the few steps of warm-up everything starts clean.
void ComposerKernel::startFromSilence() {
    const bool newStation = lastOutput_ >= 0 && lastStep_ >= mixCarriesAfterSteps;
    if (lastOutput_ >= 0) {
        // A synthesiser made afresh, since a reset one keeps effect and modulation phases. The
        // old one goes first, so two never hold their samples at once.
        renderer_.reset();
        renderer_ = makeRenderer();
    }
    textures_.reset();
    dcLeft_.reset();
    dcRight_.reset();
    if (!newStation) {
        image_.reset();
        tone_.reset();
        limiterGain_ = 1.0f;
        levelPower_ = -1.0f;
        levelGain_ = 1.0f;
        levelBlocks_ = 0;
    }
    state_.notes = NoteTable{};
    state_.clock.voicing.fill(-1);
    state_.clock.expression.fill(-1);
}

// Outputs alternate between two sets, and never reuse arrays the caller passed in.
ComposerKernel::Outputs& ComposerKernel::nextOutputs(const std::vector<Array>& inputs, std::size_t first) {
    int next = lastOutput_ < 0 ? 0 : 1 - lastOutput_;
    // After set 0 the turn is normally set 1's. If the caller passes in a state that lives in set
    // 1, such as one kept from an earlier step, writing there would overwrite its input, so set 0
    // is used again.
    if (inputs[first].sharesStorageWith(outputs_[static_cast<std::size_t>(next)].state[0])) next = 1 - next;
    lastOutput_ = next;
    return outputs_[static_cast<std::size_t>(next)];
}

void ComposerKernel::writeNotes(Array& notes) const {
    std::int32_t* row = notes.mutableData<std::int32_t>();
    int n = 0;
    for (const MidiEvent& e : events_) {
        // Each row holds pitch, velocity and channel. Notes beyond the table's size are left out
        // of this report but have been rendered all the same, and unused rows are filled with -1.
        if (e.type != MidiEvent::Type::noteOn || n >= playedNotesShown) continue;
        row[n * 3] = e.data1;
        row[n * 3 + 1] = e.data2;
        row[n * 3 + 2] = e.channel;
        ++n;
    }
    for (; n < playedNotesShown; ++n) row[n * 3] = row[n * 3 + 1] = row[n * 3 + 2] = -1;
}

// The model's own level: a leveller brings the music to about −19 dBFS (quickly in the
// first seconds, so a stream starts at its level; then over ten seconds, so a quiet section
// is lifted here, under the peak limiter, rather than by the engine's leveller after it,
// whose soft clipper would then meet the next loud stroke).
void ComposerKernel::levelAudio(float* left, float* right) {
    double power = 0;
    for (int i = 0; i < frames; ++i) {
        power += 0.5 * (static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i]);
    }
    const auto blockPower = static_cast<float>(power / frames);
    const float seconds = levelBlocks_ < 75 ? 0.4f : levelBlocks_ < 250 ? 4.0f : 10.0f;
    ++levelBlocks_;
    const float k = 1.0f - std::exp(-static_cast<float>(frames) / 48000.0f / seconds);
    if (levelPower_ < 0) {
        levelPower_ = blockPower;
    } else {
        levelPower_ += (blockPower - levelPower_) * k;
    }
    float target = levelGain_;
    if (levelPower_ > quietPower) target = std::clamp(std::sqrt(targetPower / levelPower_), minLevelGain, maxLevelGain);
    const float start = levelGain_;
    for (int i = 0; i < frames; ++i) {
        const float gain = start + (target - start) * static_cast<float>(i + 1) / static_cast<float>(frames);
        left[i] *= gain;
        right[i] *= gain;
    }
    levelGain_ = target;
}

// A gentle peak limiter keeps every sample inside ±0.7 (−3.1 dBFS): the engine's own
// levelling may still lift the stream a little without reaching its soft clipper.
void ComposerKernel::limitAudio(float* left, float* right) {
    const float release = 1.0f / (0.4f * 48000.0f);
    for (int i = 0; i < frames; ++i) {
        const float peak = std::max(std::fabs(left[i]), std::fabs(right[i]));
        limiterGain_ += (1.0f - limiterGain_) * release;
        if (peak * limiterGain_ > peakCeiling) limiterGain_ = peakCeiling / peak;
        left[i] *= limiterGain_;
        right[i] *= limiterGain_;
    }
}

}  // namespace orvane::mlx::composer

// The exporter saves its function file under this same name constant, so the two have to stay in
// step for a saved model to find this factory.
ORVANE_REGISTER_KERNEL(composer, orvane::mlx::composer::composerKernelName,
                       [](const orvane::mlx::Metadata& metadata, const orvane::mlx::TensorMap& weights) {
                           return std::make_unique<orvane::mlx::composer::ComposerKernel>(metadata, weights);
                       })
