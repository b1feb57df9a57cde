#pragma once

#include <span>

namespace orvane::mlx::composer {

// Sets the width of the stage: it follows the correlation of left and right over the last
// few seconds and scales the side signal (left minus right) so that the correlation comes to
// the one asked for, which the arrangement chooses between `narrowest` (a full bed of pads,
// still safe to fold to mono: 0.9 dB quieter) and `widest` (a lone voice near the middle).
// Used from the step only.
class StereoImage {
public:
    static constexpr float narrowest = 0.62f;
    static constexpr float widest = 0.9f;

    void reset() { *this = StereoImage(); }
    // `correlation` is clamped to [narrowest, widest].
    void process(std::span<float> left, std::span<float> right, float correlation);

private:
    float mid_ = -1, side_ = 0;  // smoothed mid and side powers (−1: no block yet)
    float sideGain_ = 1;
};

}  // namespace orvane::mlx::composer
