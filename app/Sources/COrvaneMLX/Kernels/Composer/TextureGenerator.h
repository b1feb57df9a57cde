#pragma once

#include <cstdint>
#include <span>

namespace orvane::mlx::composer {

// The room noises some styles ask for: vinyl (a soft hiss with rounded, sparse crackle) and
// rain (slowly swelling noise). Both are kept below about 1 kHz, so they never cover the
// notes' upper partials, not even those of a dark piano at night. Their level is the
// style's, added to the levelled music at a fixed depth: at full strength rain and vinyl
// together sit about 24 dB under the music's −19 dBFS, whatever the notes do, so the room
// never swells when the piano plays. Levels glide, so a texture fades in and out with the
// style.
class TextureGenerator {
public:
    void reset();
    // Adds the texture to `left` and `right`, which hold the levelled music.
    void add(float vinyl, float rain, std::span<float> left, std::span<float> right);

private:
    float noise();

    std::uint32_t seed_ = 0x1234567u;
    float vinylLevel_ = 0, rainLevel_ = 0;
    float hissL_ = 0, hissR_ = 0, hissDarkL_ = 0, hissDarkR_ = 0;
    float pop_ = 0, popState_ = 0, popDark_ = 0;
    float rainLowL_ = 0, rainLowR_ = 0, rainSoftL_ = 0, rainSoftR_ = 0, rainBandL_ = 0, rainBandR_ = 0;
    float swell_ = 0;
};

}  // namespace orvane::mlx::composer
