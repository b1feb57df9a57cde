#pragma once

#include <array>
#include <cstdint>

#include <fluidsynth.h>

namespace orvane::mlx::composer {

// Ends the voices whose release has taken them far below hearing. A released voice falls
// linearly in decibels, 96 dB over its release time, from at most its peak; FluidSynth lets
// it sound until about −90 dB, which for a long release (a brush kit's is 19 s) holds a voice
// for many seconds after anyone can hear it. Once a voice has been released for 60/96 of its
// release time it lies at least 60 dB below its peak, under the rest of the mix, and is
// faded out within a few milliseconds.
//
// A struck cymbal or drum rings on under its next strokes, and FluidSynth gives every stroke
// a voice of its own: a ride played on every beat would hold a dozen tails of itself. Once
// the same drum has been struck `restrikesHeard` times since, an old stroke lies deep under
// the newer ones of the same sound and fades out over about 50 ms.
//
// Threads: the renderer's (the real-time generation thread); never allocates.
class ReleasedVoiceCuller {
public:
    static constexpr double fallDb = 60.0;
    static constexpr int restrikesHeard = 4;

    explicit ReleasedVoiceCuller(double sampleRate) : sampleRate_(sampleRate) {}

    // After each block, at `frame` (frames rendered so far): ends the voices that have
    // fallen far enough. `releaseOffsetCents`: what the renderer adds to a channel's release
    // time; `drumChannels`: a bit per channel that plays a drum kit. Returns a bit per channel
    // that still has a voice sounding.
    int afterBlock(fluid_synth_t* synth, std::int64_t frame, const std::array<int, 16>& releaseOffsetCents,
                   int drumChannels = 0);
    // Forgets every voice (the synthesiser was silenced).
    void reset() { count_ = 0; }

private:
    struct Released {
        const fluid_voice_t* voice = nullptr;
        unsigned int id = 0;
        std::int64_t since = 0;  // the first block end the voice was seen released
    };
    static constexpr std::size_t maxVoices = 256;

    const Released* find(const fluid_voice_t* voice, unsigned int id) const;
    int laterStrokes(const fluid_voice_t* voice, int channel, unsigned int id) const;

    std::array<fluid_voice_t*, maxVoices + 1> voices_{};
    std::array<Released, maxVoices> released_{};
    std::array<Released, maxVoices> next_{};
    std::size_t count_ = 0;
    double sampleRate_;
};

}  // namespace orvane::mlx::composer
