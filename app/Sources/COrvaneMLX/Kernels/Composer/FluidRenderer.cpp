#include "COrvaneMLX/Kernels/Composer/FluidRenderer.h"

#include <algorithm>
#include <stdexcept>

#include "COrvaneMLX/Kernels/Composer/Instruments.h"

namespace orvane::mlx::composer {

namespace {
void quietLogs() {
    // FluidSynth would otherwise print on standard error from inside the audio path.
    for (int level : {FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) fluid_set_log_function(level, nullptr, nullptr);
}
}  // namespace

FluidRenderer::FluidRenderer(std::span<const std::uint8_t> soundFont, int polyphony, int channels)
    : font_(soundFont), channels_(channels) {
    quietLogs();
    settings_ = new_fluid_settings();
    if (!settings_) throw std::runtime_error("FluidSynth could not create its settings");
    fluid_settings_setnum(settings_, "synth.sample-rate", sampleRate);
    fluid_settings_setint(settings_, "synth.polyphony", polyphony);
    fluid_settings_setint(settings_, "synth.cpu-cores", 1);
    fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
    fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(settings_, "synth.lock-memory", 0);
    fluid_settings_setint(settings_, "synth.reverb.active", 1);
    fluid_settings_setint(settings_, "synth.chorus.active", 1);
    fluid_settings_setnum(settings_, "synth.gain", 0.5);
    // A medium room (a decay of about 1.2 s) rather than a hall, and a slow, shallow chorus.
    fluid_settings_setnum(settings_, "synth.reverb.room-size", 0.45);
    fluid_settings_setnum(settings_, "synth.reverb.damp", 0.3);
    fluid_settings_setnum(settings_, "synth.reverb.width", 0.6);
    fluid_settings_setnum(settings_, "synth.reverb.level", 0.55);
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
    font_.releaseResidentPages();
}

FluidRenderer::~FluidRenderer() {
    delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
}

void FluidRenderer::setUpChannels() {
    for (const ChannelSetup& c : channelSetups) {
        if (((channels_ >> c.channel) & 1) == 0) {
            fluid_synth_unset_program(synth_, c.channel);
            continue;
        }
        fluid_synth_set_channel_type(synth_, c.channel, c.drums ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
        fluid_synth_program_select(synth_, c.channel, fontID_, c.bank, c.program);
        fluid_synth_cc(synth_, c.channel, 7, c.volume);
        fluid_synth_cc(synth_, c.channel, 10, c.pan);
        fluid_synth_cc(synth_, c.channel, 11, 0);
        fluid_synth_cc(synth_, c.channel, 91, c.reverb);
        fluid_synth_cc(synth_, c.channel, 93, c.chorus);
        if (c.releaseCents != 0) fluid_synth_set_gen(synth_, c.channel, GEN_VOLENVRELEASE, static_cast<float>(c.releaseCents));
    }
}

void FluidRenderer::reset() {
    fluid_synth_all_sounds_off(synth_, -1);
    fluid_synth_system_reset(synth_);  // also clears the reverb and chorus lines
    setUpChannels();
}

void FluidRenderer::apply(const MidiEvent& e) {
    switch (e.type) {
    case MidiEvent::Type::noteOn:
        fluid_synth_noteon(synth_, e.channel, e.data1, std::max<int>(1, e.data2));
        break;
    case MidiEvent::Type::noteOff:
        fluid_synth_noteoff(synth_, e.channel, e.data1);
        break;
    case MidiEvent::Type::control:
        fluid_synth_cc(synth_, e.channel, e.data1, e.data2);
        break;
    }
}

void FluidRenderer::render(const MidiEventList& events, std::span<float> left, std::span<float> right) {
    const int frames = static_cast<int>(std::min(left.size(), right.size()));
    int done = 0;
    const MidiEvent* next = events.begin();
    while (done < frames) {
        while (next != events.end() && next->offset <= done) apply(*next++);
        int until = next == events.end() ? frames : std::clamp<int>(next->offset, done + 1, frames);
        fluid_synth_write_float(synth_, until - done, left.data(), done, 1, right.data(), done, 1);
        done = until;
    }
    while (next != events.end()) apply(*next++);
}

}  // namespace orvane::mlx::composer
