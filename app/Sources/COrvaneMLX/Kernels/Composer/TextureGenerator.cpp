/*
 * Synthesises vinyl and rain noise and mixes it under a block of music. add() first renders the
 * texture into member buffers, because the mixing gain depends on the power of the whole block;
 * mixUnderMusic() then measures both signals and adds the scaled texture. Filter states, levels
 * and gains carry over from call to call, so blocks must come in playing order.
 */
#include "COrvaneMLX/Kernels/Composer/TextureGenerator.h"

#include <algorithm>
#include <cmath>

namespace orvane::mlx::composer {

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
    // Stops only once both levels have faded out, so a texture that is switched off still gets its
    // tail.
    if (vinyl <= 0.0f && rain <= 0.0f && vinylLevel_ < 1e-4f && rainLevel_ < 1e-4f) return;
    const std::size_t frames = std::min({left.size(), right.size(), blockCapacity});
    if (frames == 0) return;
    // Each level closes most of its gap in 24000 samples, half a second at 48 kHz.
    const float glide = 1.0f / 24000.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        vinylLevel_ += (vinyl - vinylLevel_) * glide;
        rainLevel_ += (rain - rainLevel_) * glide;
        float l = 0, r = 0;
        if (vinylLevel_ > 1e-4f) {
            hissL_ += (noise() - hissL_) * 0.25f;
            hissR_ += (noise() - hissR_) * 0.25f;
            // The noise spans a width of 2, so exceeding 1 − 0.00025 has a chance of 0.000125 per
            // sample, or about 6 pops a second at 48 kHz.
            if (noise() > 1.0f - 2.0f * 6.0f / 48000.0f) pop_ = 0.5f + 0.5f * std::fabs(noise());
            popState_ += (pop_ - popState_) * 0.08f;  // rounded attack, no hard edge
            // The pop halves about every 46 samples.
            pop_ *= 0.985f;
            float crackle = popState_ * 0.035f;
            l += vinylLevel_ * (0.006f * hissL_ + crackle);
            r += vinylLevel_ * (0.006f * hissR_ + crackle * 0.8f);
        }
        if (rainLevel_ > 1e-4f) {
            swell_ += (noise() * 0.5f + 0.5f - swell_) * 0.00002f;
            rainLowL_ += (noise() - rainLowL_) * 0.3f;
            rainLowR_ += (noise() - rainLowR_) * 0.3f;
            // A much slower low-pass of the first one; subtracting it below removes the rumble and
            // leaves a band of noise.
            rainBandL_ += (rainLowL_ - rainBandL_) * 0.02f;
            rainBandR_ += (rainLowR_ - rainBandR_) * 0.02f;
            float level = rainLevel_ * (0.03f + 0.02f * swell_);
            l += level * (rainLowL_ - rainBandL_);
            r += level * (rainLowR_ - rainBandR_);
        }
        textureL_[i] = l;
        textureR_[i] = r;
    }
    mixUnderMusic(left.first(frames), right.first(frames));
}

// Mean powers smoothed over about a second; the texture's gain glides within the block
// toward the one that keeps it 12 dB (a quarter in amplitude) under the music.
void TextureGenerator::mixUnderMusic(std::span<float> left, std::span<float> right) {
    const std::size_t frames = left.size();
    double music = 0, texture = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        music += 0.5 * (static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i]);
        texture += 0.5 * (static_cast<double>(textureL_[i]) * textureL_[i] + static_cast<double>(textureR_[i]) * textureR_[i]);
    }
    const auto musicMean = static_cast<float>(music / static_cast<double>(frames));
    const auto textureMean = static_cast<float>(texture / static_cast<double>(frames));
    const float k = 1.0f - std::exp(-static_cast<float>(frames) / 48000.0f / 1.0f);
    if (musicPower_ < 0) {
        musicPower_ = musicMean;
        texturePower_ = textureMean;
    }
    musicPower_ += (musicMean - musicPower_) * k;
    texturePower_ += (textureMean - texturePower_) * k;
    // With music at an RMS of 0.01 and texture at 0.008, the gain is 0.25 × 1.25 ≈ 0.31, which
    // puts the texture at 0.0025. The cap of 1 means quiet texture is never boosted.
    const float target = texturePower_ > 1e-12f ? std::min(1.0f, 0.25f * std::sqrt(musicPower_ / texturePower_)) : 1.0f;
    const float start = under_;
    for (std::size_t i = 0; i < frames; ++i) {
        const float g = start + (target - start) * static_cast<float>(i + 1) / static_cast<float>(frames);
        left[i] += g * textureL_[i];
        right[i] += g * textureR_[i];
    }
    under_ = target;
}

}  // namespace orvane::mlx::composer
