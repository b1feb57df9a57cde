#pragma once

#include <cstdint>
#include <span>

namespace orvane::mlx::composer {

// The room noises some styles ask for, mixed under the instruments: vinyl (a soft hiss with
// rounded, sparse crackle) and rain (slowly swelling filtered noise). Levels glide, so a
// texture fades in and out with the style.
class TextureGenerator {
public:
    void reset();
    void add(float vinyl, float rain, std::span<float> left, std::span<float> right);

private:
    float noise();

    std::uint32_t seed_ = 0x1234567u;
    float vinylLevel_ = 0, rainLevel_ = 0;
    float hissL_ = 0, hissR_ = 0;
    float pop_ = 0, popState_ = 0;
    float rainLowL_ = 0, rainLowR_ = 0, rainBandL_ = 0, rainBandR_ = 0;
    float swell_ = 0;
};

}  // namespace orvane::mlx::composer
