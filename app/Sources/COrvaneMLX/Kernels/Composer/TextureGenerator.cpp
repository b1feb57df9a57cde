#include "COrvaneMLX/Kernels/Composer/TextureGenerator.h"

#include <algorithm>
#include <cmath>

namespace orvane::mlx::composer {

namespace {

constexpr float darkPole = 0.12f;  // a one-pole low-pass coefficient: about 1 kHz at 48 kHz

}  // namespace

void TextureGenerator::reset() { *this = TextureGenerator(); }

// A 32-bit xorshift scaled to −1…1. The seed must not be zero, or it would stay zero forever.
float TextureGenerator::noise() {
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    return static_cast<float>(seed_) * (2.0f / 4294967296.0f) - 1.0f;
}

void TextureGenerator::add(float vinyl, float rain, std::span<float> left, std::span<float> right) {
    vinyl = std::clamp(vinyl, 0.0f, 1.0f);
    rain = std::clamp(rain, 0.0f, 1.0f);
    if (vinyl <= 0.0f && rain <= 0.0f && vinylLevel_ < 1e-4f && rainLevel_ < 1e-4f) return;
    const std::size_t frames = std::min(left.size(), right.size());
    const float glide = 1.0f / 12000.0f;  // a quarter of a second
    for (std::size_t i = 0; i < frames; ++i) {
        vinylLevel_ += (vinyl - vinylLevel_) * glide;
        rainLevel_ += (rain - rainLevel_) * glide;
        float l = 0, r = 0;
        if (vinylLevel_ > 1e-4f) {
            // Hiss and crackle through two low-pass poles near 1 kHz: above it the night's dark
            // keys have little energy, and a texture there would cover what they have.
            hissL_ += (noise() - hissL_) * darkPole;
            hissR_ += (noise() - hissR_) * darkPole;
            hissDarkL_ += (hissL_ - hissDarkL_) * darkPole;
            hissDarkR_ += (hissR_ - hissDarkR_) * darkPole;
            if (noise() > 1.0f - 2.0f * 6.0f / 48000.0f) pop_ = 0.5f + 0.5f * std::fabs(noise());
            popState_ += (pop_ - popState_) * 0.08f;  // rounded attack, no hard edge
            popDark_ += (popState_ - popDark_) * darkPole;
            pop_ *= 0.985f;
            const float crackle = popDark_ * 0.04f;
            l += vinylLevel_ * (0.011f * hissDarkL_ + crackle);
            r += vinylLevel_ * (0.011f * hissDarkR_ + crackle * 0.8f);
        }
        if (rainLevel_ > 1e-4f) {
            swell_ += (noise() * 0.5f + 0.5f - swell_) * 0.00002f;
            // Two low-pass poles near 1 kHz minus one near 150 Hz: a soft band of patter.
            rainLowL_ += (noise() - rainLowL_) * darkPole;
            rainLowR_ += (noise() - rainLowR_) * darkPole;
            rainSoftL_ += (rainLowL_ - rainSoftL_) * darkPole;
            rainSoftR_ += (rainLowR_ - rainSoftR_) * darkPole;
            rainBandL_ += (rainSoftL_ - rainBandL_) * 0.02f;
            rainBandR_ += (rainSoftR_ - rainBandR_) * 0.02f;
            float level = rainLevel_ * (0.045f + 0.03f * swell_);
            l += level * (rainSoftL_ - rainBandL_);
            r += level * (rainSoftR_ - rainBandR_);
        }
        left[i] += l;
        right[i] += r;
    }
}

}  // namespace orvane::mlx::composer
