#pragma once

#include <span>

namespace orvane::mlx::composer {

// Keeps the mix wide but safe to fold to mono: it follows the correlation of left and right
// over the last few seconds and scales the side signal (left minus right) so that the
// correlation stays between `narrowest` and `widest`: a mix made mostly of reverb and
// stereo pads is narrowed, a nearly mono one is opened a little. Used from the step only.
class StereoImage {
public:
    static constexpr float narrowest = 0.62f;  // folded to mono, 0.9 dB quieter
    static constexpr float widest = 0.9f;

    void reset() { *this = StereoImage(); }
    void process(std::span<float> left, std::span<float> right);

private:
    float mid_ = -1, side_ = 0;  // smoothed mid and side powers (−1: no block yet)
    float sideGain_ = 1;
};

}  // namespace orvane::mlx::composer
