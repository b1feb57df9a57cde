#include "COrvaneMLX/Kernels/Composer/ToneShaper.h"

#include <algorithm>
#include <cmath>

namespace orvane::mlx::composer {

namespace {

constexpr float rate = 48000.0f;
constexpr float pi = 3.14159265f;
constexpr float octaveQ = 1.4142f;    // one octave wide
constexpr float meterSeconds = 8.0f;  // how far back the balance is measured
constexpr float stepDb = 0.03f;       // the most a gain moves in one block

struct Coefficients {
    float b0, b1, b2, a0, a1, a2;
};

// The audio-EQ cookbook's shelves (slope 1), peak, band-pass (0 dB at the centre) and
// second-order low- and high-pass.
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

Coefficients pass(float hz, bool high) {
    const float w = 2 * pi * hz / rate, c = std::cos(w), alpha = std::sin(w) / (2 * 0.7071f);
    if (high) return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
    return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
}

Coefficients peak(float hz, float gainDb, float q) {
    const float a = std::pow(10.0f, gainDb / 40.0f);
    const float w = 2 * pi * hz / rate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    return {1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a};
}

Coefficients bandPass(float hz, float q) {
    const float w = 2 * pi * hz / rate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    return {alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha};
}

template <typename Biquad>
void load(Biquad& b, const Coefficients& k) {
    b.b0 = k.b0 / k.a0;
    b.b1 = k.b1 / k.a0;
    b.b2 = k.b2 / k.a0;
    b.a1 = k.a1 / k.a0;
    b.a2 = k.a2 / k.a0;
}

constexpr std::size_t lowest = 0, highest = ToneShaper::bands - 1;

}  // namespace

void ToneShaper::design(std::size_t band) {
    const float hz = centreHz[band], g = gain_[band];
    load(eq_[band], band == lowest || band == highest ? shelf(hz, g, band == highest) : peak(hz, g, octaveQ));
}

void ToneShaper::measure(std::span<const float> left, std::span<const float> right) {
    if (!designed_) {
        for (std::size_t b = 0; b < bands; ++b) {
            load(meters_[b], b == lowest || b == highest ? pass(centreHz[b], b == highest) : bandPass(centreHz[b], octaveQ));
            design(b);
        }
        designed_ = true;
    }
    std::array<double, bands> band{};
    double all = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float x = 0.5f * (left[i] + right[i]);
        all += static_cast<double>(x) * x;
        for (std::size_t b = 0; b < bands; ++b) {
            const float y = meters_[b].run(x, 0);
            band[b] += static_cast<double>(y) * y;
        }
    }
    const float k = 1.0f - std::exp(-static_cast<float>(left.size()) / rate / meterSeconds);
    const bool first = allPower_ < 0;
    allPower_ = first ? static_cast<float>(all) : allPower_ + (static_cast<float>(all) - allPower_) * k;
    for (std::size_t b = 0; b < bands; ++b) {
        const auto p = static_cast<float>(band[b]);
        power_[b] = first ? p : power_[b] + (p - power_[b]) * k;
    }
}

// Each band's gain moves toward the one that gives it its wanted share of the whole.
void ToneShaper::steer() {
    if (allPower_ < 1e-9f) return;  // silence: nothing to balance
    for (std::size_t b = 0; b < bands; ++b) {
        const float share = 10.0f * std::log10(std::max(power_[b], 1e-12f) / allPower_);
        const float wanted = std::clamp(wantedShareDb[b] - share, -maxCutDb, maxLiftDb[b]);
        const float next = gain_[b] + std::clamp(wanted - gain_[b], -stepDb, stepDb);
        if (std::fabs(next - gain_[b]) < 0.005f) continue;
        gain_[b] = next;
        design(b);
    }
}

void ToneShaper::process(std::span<float> left, std::span<float> right) {
    const std::size_t frames = std::min(left.size(), right.size());
    measure(left.first(frames), right.first(frames));
    steer();
    for (std::size_t i = 0; i < frames; ++i) {
        float l = left[i], r = right[i];
        for (Biquad& b : eq_) {
            l = b.run(l, 0);
            r = b.run(r, 1);
        }
        left[i] = l;
        right[i] = r;
    }
}

}  // namespace orvane::mlx::composer
