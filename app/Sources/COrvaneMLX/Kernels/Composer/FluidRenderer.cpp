#include "COrvaneMLX/Kernels/Composer/FluidRenderer.h"

#include <algorithm>
#include <stdexcept>

#include "COrvaneMLX/Kernels/Composer/Instruments.h"

namespace orvane::mlx::composer {

namespace {
// The chorus rests once its channels have been silent this long: well beyond its longest
// delay, so that its lines hold nothing but silence.
constexpr std::int64_t chorusRestFrames = 12000;  // 0.25 s
// A channel's send at controller 91 = 127, as a share of its dry sound.
constexpr float fullSend = 0.21f;

FluidRenderer::EventTap eventTap = nullptr;
void* eventTapContext = nullptr;

void quietLogs() {
    // FluidSynth would otherwise print on standard error from inside the audio path.
    for (int level : {FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) fluid_set_log_function(level, nullptr, nullptr);
}
}  // namespace

FluidRenderer::FluidRenderer(std::span<const std::uint8_t> soundFont, int polyphony, int channels)
    : font_(soundFont), polyphony_(polyphony), channels_(channels) {
    quietLogs();
    settings_ = new_fluid_settings();
    if (!settings_) throw std::runtime_error("FluidSynth could not create its settings");
    fluid_settings_setnum(settings_, "synth.sample-rate", sampleRate);
    fluid_settings_setint(settings_, "synth.polyphony", polyphony);
    fluid_settings_setint(settings_, "synth.cpu-cores", 1);
    fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
    fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(settings_, "synth.lock-memory", 0);
    fluid_settings_setint(settings_, "synth.effects-groups", 1);  // one chorus for all
    // A stereo pair per MIDI channel, dry: the room is the renderer's own.
    fluid_settings_setint(settings_, "synth.audio-channels", 16);
    fluid_settings_setint(settings_, "synth.audio-groups", 16);
    fluid_settings_setint(settings_, "synth.reverb.active", 0);
    fluid_settings_setint(settings_, "synth.chorus.active", 1);
    fluid_settings_setnum(settings_, "synth.gain", 0.5);
    // A slow, shallow chorus.
    fluid_settings_setint(settings_, "synth.chorus.nr", 3);
    fluid_settings_setnum(settings_, "synth.chorus.level", 0.7);
    fluid_settings_setnum(settings_, "synth.chorus.depth", 3.5);
    fluid_settings_setnum(settings_, "synth.chorus.speed", 0.25);
    synth_ = new_fluid_synth(settings_);
    if (!synth_) {
        delete_fluid_settings(settings_);
        throw std::runtime_error("FluidSynth could not create a synthesiser");
    }
    fluid_synth_add_sfloader(synth_, font_.makeLoader(settings_));
    fontID_ = fluid_synth_sfload(synth_, font_.name().c_str(), 0);
    if (fontID_ == FLUID_FAILED) {
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
        throw std::runtime_error("The model's SoundFont could not be loaded");
    }
    setUpChannels();
}

FluidRenderer::~FluidRenderer() {
    // The synthesiser goes before the settings it was built from; font_ is destroyed after this
    // body, so its name stays registered until then.
    delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
}

// Every channel gets its mix settings now but no instrument: selecting one loads its
// samples, so that waits for the channel's first note.
void FluidRenderer::setUpChannels() {
    selected_ = 0;
    expression_.fill(0);
    releaseOffset_.fill(0);
    chorusChannels_ = 0;
    sendGain_.fill(0.0f);
    sounding_ = 0;
    drumChannels_ = 0;
    tails_.reset();
    setChorus(true);
    chorusQuietSince_ = frame_;
    for (const ChannelSetup& c : channelSetups) {
        fluid_synth_unset_program(synth_, c.channel);
        if (((channels_ >> c.channel) & 1) == 0) continue;
        releaseOffset_[static_cast<std::size_t>(c.channel)] = c.releaseCents;
        if (c.chorus > 0) chorusChannels_ |= 1 << c.channel;
        fluid_synth_set_channel_type(synth_, c.channel, c.drums ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
        if (c.drums) drumChannels_ |= 1 << c.channel;
        fluid_synth_cc(synth_, c.channel, 7, c.volume);
        fluid_synth_cc(synth_, c.channel, 10, c.pan);
        fluid_synth_cc(synth_, c.channel, 11, 0);
        fluid_synth_cc(synth_, c.channel, 91, c.reverb);
        setSend(c.channel, c.reverb);
        fluid_synth_cc(synth_, c.channel, 93, c.chorus);
        if (c.releaseCents != 0) fluid_synth_set_gen(synth_, c.channel, GEN_VOLENVRELEASE, static_cast<float>(c.releaseCents));
    }
}

void FluidRenderer::selectInstrument(int channel) {
    if (channel < 0 || channel >= 16 || ((channels_ >> channel) & 1) == 0 || ((selected_ >> channel) & 1) != 0) return;
    const ChannelSetup& c = channelSetups[static_cast<std::size_t>(channel)];
    fluid_synth_program_select(synth_, c.channel, fontID_, c.bank, c.program);
    selected_ |= 1 << channel;
}

// A channel whose expression falls below hearing ends the voices still sounding on it (the
// composer has let their notes go; their tails would cost as much as audible ones). Rising
// from silence never cuts anything, so a fade-in keeps its notes.
void FluidRenderer::followExpression(int channel, int value) {
    if (channel < 0 || channel >= 16) return;
    int& last = expression_[static_cast<std::size_t>(channel)];
    if (value < inaudibleExpression && last >= inaudibleExpression) fluid_synth_all_sounds_off(synth_, channel);
    last = value;
}

void FluidRenderer::setChorus(bool on) {
    if (on == chorusOn_) return;
    fluid_synth_chorus_on(synth_, -1, on ? 1 : 0);
    chorusOn_ = on;
}

void FluidRenderer::followChorus(int soundingChannels) {
    if ((soundingChannels & chorusChannels_) != 0) {
        chorusQuietSince_ = frame_;
        setChorus(true);  // a send raised while its notes sound
    } else if (chorusOn_ && frame_ - chorusQuietSince_ >= chorusRestFrames) {
        setChorus(false);
    }
}

void FluidRenderer::reset() {
    fluid_synth_all_sounds_off(synth_, -1);
    fluid_synth_system_reset(synth_);  // also clears the chorus lines
    room_.reset();
    setUpChannels();
}

int FluidRenderer::activeVoices() const { return fluid_synth_get_active_voice_count(synth_); }

int FluidRenderer::channelsWithInstrument() const {
    int count = 0;
    for (int channel = 0; channel < 16; ++channel) count += fluid_synth_get_channel_preset(synth_, channel) != nullptr;
    return count;
}

std::optional<std::pair<int, int>> FluidRenderer::instrument(int channel) const {
    fluid_preset_t* preset = fluid_synth_get_channel_preset(synth_, channel);
    if (preset == nullptr) return std::nullopt;
    return std::pair(fluid_preset_get_banknum(preset), fluid_preset_get_num(preset));
}

void FluidRenderer::apply(const MidiEvent& e) {
    switch (e.type) {
    case MidiEvent::Type::noteOn:
        selectInstrument(e.channel);
        if (e.channel < 16) sounding_ |= 1 << e.channel;
        if (((chorusChannels_ >> e.channel) & 1) != 0) setChorus(true);
        fluid_synth_noteon(synth_, e.channel, e.data1, std::max<int>(1, e.data2));
        break;
    case MidiEvent::Type::noteOff:
        fluid_synth_noteoff(synth_, e.channel, e.data1);
        break;
    case MidiEvent::Type::control:
        fluid_synth_cc(synth_, e.channel, e.data1, e.data2);
        if (e.data1 == 11) followExpression(e.channel, e.data2);
        if (e.data1 == 91) setSend(e.channel, e.data2);
        if (e.data1 == 93 && e.channel < 16) {
            chorusChannels_ = e.data2 > 0 ? chorusChannels_ | (1 << e.channel) : chorusChannels_ & ~(1 << e.channel);
        }
        break;
    }
}

void FluidRenderer::setEventTap(EventTap tap, void* context) {
    eventTap = tap;
    eventTapContext = context;
}

void FluidRenderer::setSend(int channel, int value) {
    if (channel < 0 || channel >= 16) return;
    sendGain_[static_cast<std::size_t>(channel)] = fullSend * static_cast<float>(std::clamp(value, 0, 127)) / 127.0f;
}

// Renders `frames` frames into `left` and `right` (overwriting them): the sounding channels
// each on their own dry pair, summed, with their sends into the room (a channel without a
// voice gives nothing and is skipped); the chorus FluidSynth adds straight into the sum.
void FluidRenderer::synthesize(float* left, float* right, int frames) {
    std::array<float*, 32> dry{};
    std::array<float*, 4> fx{nullptr, nullptr, nullptr, nullptr};  // reverb (off), chorus
    for (int done = 0; done < frames;) {
        const int n = std::min(stretchFrames, frames - done);
        float* l = left + done;
        float* r = right + done;
        std::fill(l, l + n, 0.0f);
        std::fill(r, r + n, 0.0f);
        for (int c = 0; c < 16; ++c) {
            const bool sounds = ((sounding_ >> c) & 1) != 0;
            dry[static_cast<std::size_t>(2 * c)] = sounds ? dry_[static_cast<std::size_t>(2 * c)].data() : nullptr;
            dry[static_cast<std::size_t>(2 * c + 1)] = sounds ? dry_[static_cast<std::size_t>(2 * c + 1)].data() : nullptr;
            if (sounds) {
                std::fill_n(dry_[static_cast<std::size_t>(2 * c)].data(), n, 0.0f);
                std::fill_n(dry_[static_cast<std::size_t>(2 * c + 1)].data(), n, 0.0f);
            }
        }
        fx[2] = l;
        fx[3] = r;
        fluid_synth_process(synth_, n, 4, fx.data(), 32, dry.data());
        std::fill_n(send_.data(), n, 0.0f);
        for (int c = 0; c < 16; ++c) {
            if (((sounding_ >> c) & 1) == 0) continue;
            const float* cl = dry_[static_cast<std::size_t>(2 * c)].data();
            const float* cr = dry_[static_cast<std::size_t>(2 * c + 1)].data();
            const float g = sendGain_[static_cast<std::size_t>(c)];
            for (int i = 0; i < n; ++i) {
                l[i] += cl[i];
                r[i] += cr[i];
                send_[static_cast<std::size_t>(i)] += g * (cl[i] + cr[i]);
            }
        }
        const auto size = static_cast<std::size_t>(n);
        room_.process({send_.data(), size}, {l, size}, {r, size});
        done += n;
    }
}

void FluidRenderer::render(const MidiEventList& events, std::span<float> left, std::span<float> right) {
    const int frames = static_cast<int>(std::min(left.size(), right.size()));
    if (eventTap != nullptr) eventTap(*this, events, frames, eventTapContext);
    int done = 0;
    const MidiEvent* next = events.begin();
    while (done < frames) {
        while (next != events.end() && next->offset <= done) apply(*next++);
        int until = next == events.end() ? frames : std::clamp<int>(next->offset, done + 1, frames);
        synthesize(left.data() + done, right.data() + done, until - done);
        done = until;
    }
    while (next != events.end()) apply(*next++);
    frame_ += frames;
    sounding_ = tails_.afterBlock(synth_, frame_, releaseOffset_, drumChannels_);
    followChorus(sounding_);
}

}  // namespace orvane::mlx::composer
