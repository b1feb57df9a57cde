#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane::mlx::composer {

// The room noises some styles ask for, mixed under the instruments: vinyl (a soft hiss with
// rounded, sparse crackle) and rain (slowly swelling filtered noise). Levels glide, so a
// texture fades in and out with the style, and the texture follows the music it is mixed
// into: it stays at least 12 dB under the music's level of the last second or so.
class TextureGenerator {
public:
    void reset();
    // Adds the texture to `left` and `right`, which hold the music (at most `blockCapacity` frames).
    void add(float vinyl, float rain, std::span<float> left, std::span<float> right);

    static constexpr std::size_t blockCapacity = 4096;

private:
    float noise();
    void mixUnderMusic(std::span<float> left, std::span<float> right);

    std::uint32_t seed_ = 0x1234567u;
    float vinylLevel_ = 0, rainLevel_ = 0;
    float hissL_ = 0, hissR_ = 0;
    float pop_ = 0, popState_ = 0;
    float rainLowL_ = 0, rainLowR_ = 0, rainBandL_ = 0, rainBandR_ = 0;
    float swell_ = 0;
    float musicPower_ = -1, texturePower_ = 0;  // smoothed mean powers (−1: no block yet)
    float under_ = 0;                           // the texture's gain under the music
    float textureL_[blockCapacity] = {}, textureR_[blockCapacity] = {};
};

}  // namespace orvane::mlx::composer
