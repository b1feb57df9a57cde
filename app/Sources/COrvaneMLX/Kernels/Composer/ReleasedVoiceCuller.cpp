/*
 * Once per block this asks the synthesiser for its voices again and compares them with the
 * released voices noted at the previous block, which is how it knows how long each has been
 * fading. A voice past its limit, or a drum stroke buried under later ones, gets a shorter
 * release; the rest are noted for the next block. Frames must therefore come from one rising
 * count.
 */
#include "COrvaneMLX/Kernels/Composer/ReleasedVoiceCuller.h"

#include <cmath>

namespace orvane::mlx::composer {
namespace {

// The shortest release a SoundFont may give (about 1 ms): the fade out of a culled voice.
constexpr float shortestReleaseCents = -12000.0f;
// About 50 ms: the fade of an old stroke under newer ones of the same drum.
constexpr float restruckReleaseCents = -5200.0f;

// Timecents are 1200 to a doubling, with 0 at one second: −12000 gives 2^−10 s, about 1 ms.
double seconds(double timecents) { return std::exp2(timecents / 1200.0); }

}  // namespace

// Pointer and ID must both match, because FluidSynth reuses its voice objects for new notes.
const ReleasedVoiceCuller::Released* ReleasedVoiceCuller::find(const fluid_voice_t* voice, unsigned int id) const {
    for (std::size_t i = 0; i < count_; ++i) {
        if (released_[i].voice == voice && released_[i].id == id) return &released_[i];
    }
    return nullptr;
}

// Voices on `channel` playing the same key as `voice`, started after it (voice IDs rise).
int ReleasedVoiceCuller::laterStrokes(const fluid_voice_t* voice, int channel, unsigned int id) const {
    const int key = fluid_voice_get_key(voice);
    int later = 0;
    for (std::size_t i = 0; i < maxVoices && voices_[i] != nullptr; ++i) {
        const fluid_voice_t* other = voices_[i];
        later += other != voice && fluid_voice_is_playing(other) && fluid_voice_get_channel(other) == channel &&
                 fluid_voice_get_key(other) == key && fluid_voice_get_id(other) > id;
    }
    return later;
}

int ReleasedVoiceCuller::afterBlock(fluid_synth_t* synth, std::int64_t frame,
                                    const std::array<int, 16>& releaseOffsetCents, int drumChannels) {
    fluid_synth_get_voicelist(synth, voices_.data(), static_cast<int>(maxVoices), -1);
    int sounding = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < maxVoices && voices_[i] != nullptr; ++i) {
        fluid_voice_t* voice = voices_[i];
        if (!fluid_voice_is_playing(voice)) continue;
        const int channel = fluid_voice_get_channel(voice);
        // Marked before any culling, so a voice ended below still counts as sounding for this
        // block.
        if (channel >= 0 && channel < 16) sounding |= 1 << channel;
        // Held voices are not noted, so their release time starts only once key and pedals let go.
        if (fluid_voice_is_on(voice) || fluid_voice_is_sustained(voice) || fluid_voice_is_sostenuto(voice)) continue;

        const unsigned int id = fluid_voice_get_id(voice);
        const Released* before = find(voice, id);
        const std::int64_t since = before != nullptr ? before->since : frame;
        const double offset = channel >= 0 && channel < 16 ? releaseOffsetCents[static_cast<std::size_t>(channel)] : 0;
        const double release = seconds(fluid_voice_gen_get(voice, GEN_VOLENVRELEASE) + offset);
        const double elapsed = static_cast<double>(frame - since) / sampleRate_;
        // With a release of 16 s the limit is 16 · 60/96 = 10 s after the voice was first seen
        // released.
        if (elapsed >= release * fallDb / 96.0) {
            fluid_voice_gen_set(voice, GEN_VOLENVRELEASE, shortestReleaseCents);
            fluid_voice_update_param(voice, GEN_VOLENVRELEASE);
            continue;
        }
        const bool drum = channel >= 0 && channel < 16 && ((drumChannels >> channel) & 1) != 0;
        if (drum && laterStrokes(voice, channel, id) >= restrikesHeard) {
            fluid_voice_gen_set(voice, GEN_VOLENVRELEASE, restruckReleaseCents);
            fluid_voice_update_param(voice, GEN_VOLENVRELEASE);
            continue;
        }
        // At most one entry per listed voice, so `next_` cannot overflow.
        next_[kept++] = {voice, id, since};
    }
    // `find` reads `released_` and `count_` throughout the loop, so both change only after it.
    released_.swap(next_);
    count_ = kept;
    return sounding;
}

}  // namespace orvane::mlx::composer
