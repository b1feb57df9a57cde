#include "COrvaneMLX/Kernels/Composer/StereoImage.h"

#include <algorithm>
#include <cmath>

namespace orvane::mlx::composer {

namespace {

constexpr float seconds = 1.5f;  // how far back the stage measures the mix: it follows a new section soon
constexpr float maxOpening = 3.0f;
constexpr float maxNarrowing = 0.2f;  // the side signal is never scaled below this

// With equal channel levels the correlation is (M − S) / (M + S) for mid and side powers M
// and S; the side gain that gives correlation c is √(M (1 − c) / ((1 + c) S)).
float sideGainFor(float mid, float side, float correlation) {
    // With equal powers and correlation 0.5 the gain is √(1/3) ≈ 0.58.
    return std::sqrt(mid * (1.0f - correlation) / ((1.0f + correlation) * side));
}

}  // namespace

void StereoImage::process(std::span<float> left, std::span<float> right, float correlation) {
    correlation = std::clamp(correlation, narrowest, widest);
    const std::size_t frames = std::min(left.size(), right.size());
    if (frames == 0) return;
    double mid = 0, side = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double m = 0.5 * (left[i] + right[i]), s = 0.5 * (left[i] - right[i]);
        mid += m * m;
        side += s * s;
    }
    const auto midMean = static_cast<float>(mid / static_cast<double>(frames));
    const auto sideMean = static_cast<float>(side / static_cast<double>(frames));
    const float k = 1.0f - std::exp(-static_cast<float>(frames) / 48000.0f / seconds);
    if (mid_ < 0) {
        mid_ = midMean;
        side_ = sideMean;
    }
    mid_ += (midMean - mid_) * k;
    side_ += (sideMean - side_) * k;

    float target = 1.0f;
    if (side_ > 1e-12f && mid_ > 1e-12f) target = std::clamp(sideGainFor(mid_, side_, correlation), maxNarrowing, maxOpening);
    const float start = sideGain_;
    for (std::size_t i = 0; i < frames; ++i) {
        const float g = start + (target - start) * static_cast<float>(i + 1) / static_cast<float>(frames);
        const float m = 0.5f * (left[i] + right[i]), s = 0.5f * (left[i] - right[i]) * g;
        left[i] = m + s;
        right[i] = m - s;
    }
    sideGain_ = target;
}

}  // namespace orvane::mlx::composer
