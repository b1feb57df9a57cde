#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include <fluidsynth.h>

#include "COrvaneMLX/Kernels/Composer/MidiEvents.h"
#include "COrvaneMLX/Kernels/Composer/ReleasedVoiceCuller.h"
#include "COrvaneMLX/Kernels/Composer/Reverb.h"
#include "COrvaneMLX/Kernels/Composer/SoundFontMemoryLoader.h"

namespace orvane::mlx::composer {

// FluidSynth playing the composer's channels from a SoundFont in memory: 48 kHz, no audio
// driver, one thread. Each channel comes out dry on its own stereo pair; the renderer sums
// them and forms one reverb send from each channel's send level (controller 91), for a room
// of its own (`Reverb`) that costs a fraction of FluidSynth's. FluidSynth's chorus (one bus,
// shared) stays for the channels that send to it (controller 93).
// Rendering places every message at its sample. A channel's instrument (and so its
// samples) is selected at its first note; the voices of a channel faded below hearing end,
// and so do released voices 60 dB down and drum strokes struck over several times since.
// The chorus rests while no channel that sends to it sounds (its delay lines then hold only
// silence, so resting changes nothing heard).
class FluidRenderer {
public:
    static constexpr double sampleRate = 48000;
    // Expression (controller 11) below this is not heard (about −48 dB), as the composer
    // counts it.
    static constexpr int inaudibleExpression = 8;

    // `channels`: a bit per channel that gets its instrument (the others stay silent and
    // load no samples).
    FluidRenderer(std::span<const std::uint8_t> soundFont, int polyphony, int channels = 0xFFFF);
    ~FluidRenderer();
    FluidRenderer(const FluidRenderer&) = delete;
    FluidRenderer& operator=(const FluidRenderer&) = delete;

    // Silences every voice and effect tail and sets the channels up afresh.
    void reset();
    // The room's decay time (to −60 dB), from the next rendered frame.
    void setRoomDecay(float seconds) { room_.setDecay(seconds); }
    // Renders `left.size()` frames (equal to `right.size()`), applying `events` in time order.
    void render(const MidiEventList& events, std::span<float> left, std::span<float> right);

    // Sees every block's messages before they are played, for a benchmark that replays them
    // elsewhere (on a renderer made like `renderer`); null stops it. Set it while no renderer
    // renders.
    using EventTap = void (*)(const FluidRenderer& renderer, const MidiEventList& events, int frames, void* context);
    static void setEventTap(EventTap tap, void* context);

    // Voices sounding now, channels holding an instrument, and a channel's instrument as
    // bank and program (none before its first note). For tests and figures.
    int activeVoices() const;
    int channelsWithInstrument() const;
    // Whether the chorus is running now.
    bool chorusActive() const { return chorusOn_; }
    std::optional<std::pair<int, int>> instrument(int channel) const;
    // What the renderer was made with.
    std::span<const std::uint8_t> soundFont() const { return font_.bytes(); }
    int polyphony() const { return polyphony_; }
    int channels() const { return channels_; }

private:
    void setUpChannels();
    void selectInstrument(int channel);
    void followExpression(int channel, int value);
    void apply(const MidiEvent& e);
    void setChorus(bool on);
    void followChorus(int soundingChannels);
    void setSend(int channel, int value);
    void synthesize(float* left, float* right, int frames);

    SoundFontMemoryLoader font_;
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    int fontID_ = -1;
    int polyphony_ = 0;
    int channels_ = 0xFFFF;
    int selected_ = 0;                  // a bit per channel whose instrument is selected
    int sounding_ = 0;                  // a bit per channel that may hold a voice now
    int drumChannels_ = 0;              // a bit per channel that plays a drum kit
    std::array<int, 16> expression_{};  // the last controller-11 value per channel
    std::array<int, 16> releaseOffset_{};  // cents added to each channel's release times
    ReleasedVoiceCuller tails_{sampleRate};
    std::int64_t frame_ = 0;              // frames rendered
    int chorusChannels_ = 0;              // a bit per channel that sends to the chorus
    bool chorusOn_ = true;
    std::int64_t chorusQuietSince_ = 0;   // the frame no chorus channel sounded any more
    // Each channel's dry pair for one stretch of at most `stretchFrames`, the reverb send
    // summed from them, and each channel's send gain.
    static constexpr int stretchFrames = 256;
    std::array<std::array<float, stretchFrames>, 32> dry_{};
    std::array<float, stretchFrames> send_{};
    std::array<float, 16> sendGain_{};
    Reverb room_{sampleRate};
};

}  // namespace orvane::mlx::composer
