#pragma once

#include <cstdint>
#include <span>

#include <fluidsynth.h>

#include "COrvaneMLX/Kernels/Composer/MidiEvents.h"
#include "COrvaneMLX/Kernels/Composer/SoundFontMemoryLoader.h"

namespace orvane::mlx::composer {

// FluidSynth playing the composer's channels from a SoundFont in memory: 48 kHz, no audio
// driver, one thread, reverb and chorus on. Rendering places every message at its sample.
class FluidRenderer {
public:
    static constexpr double sampleRate = 48000;

    // `channels`: a bit per channel that gets its instrument (the others stay silent and
    // load no samples).
    FluidRenderer(std::span<const std::uint8_t> soundFont, int polyphony, int channels = 0xFFFF);
    ~FluidRenderer();
    FluidRenderer(const FluidRenderer&) = delete;
    FluidRenderer& operator=(const FluidRenderer&) = delete;

    // Silences every voice and effect tail and sets the channels up afresh.
    void reset();
    // Renders `left.size()` frames (equal to `right.size()`), applying `events` in time order.
    void render(const MidiEventList& events, std::span<float> left, std::span<float> right);

private:
    void setUpChannels();
    void apply(const MidiEvent& e);

    SoundFontMemoryLoader font_;
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    int fontID_ = -1;
    int channels_ = 0xFFFF;
};

}  // namespace orvane::mlx::composer
