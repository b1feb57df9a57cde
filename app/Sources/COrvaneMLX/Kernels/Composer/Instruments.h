#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "COrvaneMLX/Kernels/Composer/StyleFeatures.h"

namespace orvane::mlx::composer {

// The instrument families the composer plays and the MIDI channel each sounds on.
enum class Family : std::size_t { piano, electricPiano, pad, strings, guitar, organ, bells, choir, bass };
inline constexpr std::size_t familyCount = 9;

// The style feature that weighs a family (families follow the feature order).
constexpr Feature familyFeature(Family f) { return static_cast<Feature>(static_cast<std::size_t>(f)); }

// One channel of the synthesiser: General MIDI bank and program, mix level, place in the
// stereo field (64 the middle), effect sends, and a change to the release time in timecents
// (−2400: a quarter). A layer doubling a voice lets go sooner: its tail lies under the
// voice's own, unheard, and would hold as many synthesiser voices as the voice itself.
struct ChannelSetup {
    int channel;
    int bank;
    int program;
    int volume;
    int pan;
    int reverb;
    int chorus;
    bool drums;
    int releaseCents = 0;
};

namespace channel {
inline constexpr int piano = 0, electricPiano = 1, pad = 2, strings = 3, guitar = 4, organ = 5, vibraphone = 6,
                     choir = 7, uprightBass = 8, drumKit = 9, fingerBass = 10, celesta = 11, padLayer = 12,
                     stringsLayer = 13, harp = 14, brushKit = 15;
}

// Effect sends are kept low: the room should be heard around the notes, not over them
// (strings and choir, which sustain into it, lower still). Chorus only where the instrument
// has it by nature: an organ's rotating speaker. The grand is the bright one: the same
// instrument, with the air above 8 kHz in its upper octaves (10 dB more above 10 kHz) that
// the other lacks. The guitar is the nylon-string one, made for fingerpicking: its samples
// darken with softer strokes, where the steel strings glared from 3 to 9 kHz at any touch,
// and it sits a little back so that its attacks do not reach the limiter. The brushes too:
// their ride and hi-hat hold most of their sound from 8 to 16 kHz.
inline constexpr std::array<ChannelSetup, 16> channelSetups{{
    {channel::piano, 0, 1, 100, 72, 34, 0, false},
    {channel::electricPiano, 0, 5, 100, 54, 30, 0, false},
    {channel::pad, 0, 94, 84, 64, 44, 0, false},
    {channel::strings, 0, 49, 84, 46, 28, 0, false},
    {channel::guitar, 0, 24, 100, 40, 34, 0, false},
    {channel::organ, 0, 16, 62, 78, 32, 30, false},
    {channel::vibraphone, 0, 11, 92, 84, 36, 0, false},
    {channel::choir, 0, 52, 78, 56, 36, 0, false},
    {channel::uprightBass, 0, 32, 78, 60, 10, 0, false},
    {channel::drumKit, 128, 0, 86, 64, 20, 0, true},
    {channel::fingerBass, 0, 33, 127, 64, 8, 0, false},
    {channel::celesta, 0, 8, 64, 92, 44, 0, false},
    {channel::padLayer, 0, 88, 56, 70, 46, 0, false, -2400},
    {channel::stringsLayer, 0, 48, 60, 84, 28, 0, false, -2400},
    {channel::harp, 0, 46, 76, 94, 36, 0, false},
    {channel::brushKit, 128, 40, 80, 64, 24, 0, true},
}};

// The channel a family's main voice plays on.
constexpr int familyChannel(Family f) {
    constexpr std::array<int, familyCount> map{channel::piano,  channel::electricPiano, channel::pad,
                                               channel::strings, channel::guitar,        channel::organ,
                                               channel::vibraphone, channel::choir,      channel::fingerBass};
    return map[static_cast<std::size_t>(f)];
}

}  // namespace orvane::mlx::composer
