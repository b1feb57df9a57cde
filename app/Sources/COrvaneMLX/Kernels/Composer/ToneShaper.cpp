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
constexpr float startStepDb = 0.12f;  // … in a stream's first `startBlocks`
constexpr unsigned startBlocks = 100; // 4 s
constexpr unsigned measureEvery = 4;  // blocks
constexpr std::size_t meterSettling = 480;  // samples (10 ms)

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
        load(topMeterSteep_, pass(centreHz[highest], true));
        designed_ = true;
    }
    // The meters last ran blocks ago: their first milliseconds here ring from that, so they
    // count only once they have settled on this block.
    const std::size_t settled = std::min<std::size_t>(meterSettling, left.size() / 2);
    std::array<double, bands> band{};
    double all = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float x = 0.5f * (left[i] + right[i]);
        const bool counted = i >= settled;
        if (counted) all += static_cast<double>(x) * x;
        for (std::size_t b = 0; b < bands; ++b) {
            float y = meters_[b].run(x, 0);
            if (b == highest) y = topMeterSteep_.run(y, 0);
            if (counted) band[b] += static_cast<double>(y) * y;
        }
    }
    const float k = 1.0f - std::exp(-static_cast<float>(sinceMeasured_) / rate / meterSeconds);
    sinceMeasured_ = 0;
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
        const float wanted = std::clamp(wantedShareDb[b] - share, -maxCutDb[b], maxLiftDb[b]);
        const float step = blocks_ > startBlocks ? stepDb : startStepDb;
        const float next = gain_[b] + std::clamp(wanted - gain_[b], -step, step);
        if (std::fabs(next - gain_[b]) < 0.005f) continue;
        gain_[b] = next;
        design(b);
    }
}

void ToneShaper::runGroup(Section* sections, float* left, float* right, std::size_t frames) {
    std::array<Section, group> s;
    std::copy(sections, sections + group, s.begin());
    for (std::size_t i = 0; i < frames; ++i) {
        float l = left[i], r = right[i];
        for (Section& b : s) {
            const float yl = (b.b0 * l + b.b1 * b.x1[0] + b.b2 * b.x2[0] - b.a2 * b.y2[0]) - b.a1 * b.y1[0];
            const float yr = (b.b0 * r + b.b1 * b.x1[1] + b.b2 * b.x2[1] - b.a2 * b.y2[1]) - b.a1 * b.y1[1];
            b.x2 = b.x1;
            b.x1 = {l, r};
            b.y2 = b.y1;
            b.y1 = {yl, yr};
            l = yl;
            r = yr;
        }
        left[i] = l;
        right[i] = r;
    }
    std::copy(s.begin(), s.end(), sections);
}

void ToneShaper::process(std::span<float> left, std::span<float> right) {
    const std::size_t frames = std::min(left.size(), right.size());
    // The balance of the last several seconds moves slowly: one block in four tells it.
    sinceMeasured_ += frames;
    if (++blocks_ % measureEvery == 1 || !designed_) measure(left.first(frames), right.first(frames));
    steer();
    // Three bands at a time over the block, both channels at once, the filters' state in
    // registers: the processor overlaps one band's next sample with the next band's.
    for (std::size_t first = 0; first < bands; first += group) runGroup(eq_.data() + first, left.data(), right.data(), frames);
}

}  // namespace orvane::mlx::composer
