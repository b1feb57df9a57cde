#include "COrvaneMLX/Kernels/Composer/ToneShaper.h"

#include <algorithm>
#include <cmath>

namespace orvane::mlx::composer {

namespace {

constexpr float rate = 48000.0f;
constexpr float pi = 3.14159265f;

struct Coefficients {
    float b0, b1, b2, a0, a1, a2;
};

// The audio-EQ cookbook's shelves (slope 1) and peak.
Coefficients shelf(float hz, float gainDb, bool high) {
    const float a = std::pow(10.0f, gainDb / 40.0f);
    const float w = 2 * pi * hz / rate, c = std::cos(w), alpha = std::sin(w) / 2 * std::sqrt(2.0f);
    const float s = 2 * std::sqrt(a) * alpha;
    if (high) {
        return {a * ((a + 1) + (a - 1) * c + s), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - s),
                (a + 1) - (a - 1) * c + s, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - s};
    }
    return {a * ((a + 1) - (a - 1) * c + s), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - s),
            (a + 1) + (a - 1) * c + s, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - s};
}

Coefficients peak(float hz, float gainDb, float q) {
    const float a = std::pow(10.0f, gainDb / 40.0f);
    const float w = 2 * pi * hz / rate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    return {1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a};
}

}  // namespace

void ToneShaper::design() {
    const Coefficients all[3] = {shelf(120.0f, lowGain_, false), peak(320.0f, -7.0f, 0.7f),
                                 shelf(5000.0f, highGain_, true)};
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        const Coefficients& k = all[i];
        Biquad& b = stages_[i];
        b.b0 = k.b0 / k.a0;
        b.b1 = k.b1 / k.a0;
        b.b2 = k.b2 / k.a0;
        b.a1 = k.a1 / k.a0;
        b.a2 = k.a2 / k.a0;
    }
    designed_ = true;
}

void ToneShaper::measure(std::span<const float> left, std::span<const float> right) {
    constexpr float lowPole = 0.0156f;   // 1 − exp(−2π · 120 / 48000)
    constexpr float highPole = 0.5863f;  // exp(−2π · 4000 / 48000)
    double low = 0, high = 0, all = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float x = 0.5f * (left[i] + right[i]);
        lowA_ += (x - lowA_) * lowPole;
        lowB_ += (lowA_ - lowB_) * lowPole;
        const float h1 = highPole * (highA_ + x - highIn_);
        highIn_ = x;
        highA_ = h1;
        const float h2 = highPole * (highB_ + h1 - highOut_);
        highOut_ = h1;
        highB_ = h2;
        low += static_cast<double>(lowB_) * lowB_;
        high += static_cast<double>(h2) * h2;
        all += static_cast<double>(x) * x;
    }
    const float k = 1.0f - std::exp(-static_cast<float>(left.size()) / rate / 8.0f);
    if (lowPower_ < 0) {
        lowPower_ = static_cast<float>(low);
        highPower_ = static_cast<float>(high);
        allPower_ = static_cast<float>(all);
    }
    lowPower_ += (static_cast<float>(low) - lowPower_) * k;
    highPower_ += (static_cast<float>(high) - highPower_) * k;
    allPower_ += (static_cast<float>(all) - allPower_) * k;
}

void ToneShaper::process(std::span<float> left, std::span<float> right) {
    const std::size_t frames = std::min(left.size(), right.size());
    measure(left.first(frames), right.first(frames));
    if (allPower_ > 1e-9f) {
        // A step of at most 0.05 dB a block (1.25 dB a second) toward the balanced share.
        auto toward = [](float gain, float wanted, float low, float high) {
            return std::clamp(gain + std::clamp(wanted - gain, -0.05f, 0.05f), low, high);
        };
        const float lowShare = 10.0f * std::log10(std::max(lowPower_, 1e-12f) / allPower_);
        const float highShare = 10.0f * std::log10(std::max(highPower_, 1e-12f) / allPower_);
        const float lowWanted = std::clamp(lowShareDb - lowShare, 0.0f, 9.0f);
        const float highWanted = std::clamp(highShareDb - highShare, -6.0f, 9.0f);
        const float lowNext = toward(lowGain_, lowWanted, 0.0f, 9.0f);
        const float highNext = toward(highGain_, highWanted, -6.0f, 9.0f);
        if (!designed_ || std::fabs(lowNext - lowGain_) > 0.01f || std::fabs(highNext - highGain_) > 0.01f) {
            lowGain_ = lowNext;
            highGain_ = highNext;
            design();
        }
    } else if (!designed_) {
        design();
    }
    for (std::size_t i = 0; i < frames; ++i) {
        float l = left[i], r = right[i];
        for (Biquad& b : stages_) {
            l = b.run(l, 0);
            r = b.run(r, 1);
        }
        left[i] = l;
        right[i] = r;
    }
}

}  // namespace orvane::mlx::composer
