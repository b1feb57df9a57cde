#include "COrvaneMLX/Kernels/Composer/Reverb.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace orvane::mlx::composer {

namespace {
// Line lengths at 24 kHz (25–60 ms), primes so that no two lines' echoes line up; the
// all-passes are short (4 and 11 ms) and diffuse without smearing an attack.
constexpr std::array<std::size_t, Reverb::lineCount> lineSamples{601, 701, 809, 907, 1013, 1103, 1249, 1433};
constexpr std::array<std::size_t, 2> diffuserSamples{97, 263};
constexpr float diffusion = 0.55f;
constexpr double referenceHalfRate = 24000;
// The lines' sum, four lines to a side, scaled so that a send comes back at about its own
// level summed over the tail.
constexpr float outputGain = 0.35f;

// Denormal numbers flushed to zero for the life of the guard (x86; elsewhere a no-op).
class FlushDenormals {
public:
#if defined(__SSE__)
    FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }  // FTZ | DAZ
    ~FlushDenormals() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#endif
};

}  // namespace

float Reverb::AllPass::run(float x) {
    const float delayed = line[at];
    const float in = x + diffusion * delayed;
    line[at] = in;
    at = at + 1 == line.size() ? 0 : at + 1;
    return delayed - diffusion * in;
}

Reverb::Reverb(double sampleRate) : halfRate_(sampleRate / 2) {
    const double scale = halfRate_ / referenceHalfRate;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < lineCount; ++i) {
        length_[i] = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(lineSamples[i]) * scale)));
        longest = std::max(longest, length_[i]);
    }
    std::size_t rows = 1;
    while (rows <= longest) rows *= 2;
    rowMask_ = rows - 1;
    ring_.assign(rows * lineCount, 0.0f);
    for (std::size_t i = 0; i < diffusers_.size(); ++i) {
        const auto n = static_cast<std::size_t>(std::lround(static_cast<double>(diffuserSamples[i]) * scale));
        diffusers_[i].line.assign(std::max<std::size_t>(1, n), 0.0f);
    }
    setDecay(defaultDecaySeconds);
}

void Reverb::setDecay(float seconds) {
    seconds = std::clamp(seconds, 0.2f, 6.0f);
    if (seconds == decaySeconds_) return;  // set every block, it rarely moves
    decaySeconds_ = seconds;
    // −60 dB over the decay time: each pass through a line of n samples loses 60·n/(rate·T) dB.
    for (std::size_t i = 0; i < lineCount; ++i) {
        const double passSeconds = static_cast<double>(length_[i]) / halfRate_;
        scaledLoss_[i] = static_cast<float>(std::pow(10.0, -3.0 * passSeconds / decaySeconds_) / std::sqrt(8.0));
    }
}

void Reverb::setWidth(float width) { width_ = std::clamp(width, 0.0f, 1.0f); }

void Reverb::reset() {
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    for (AllPass& a : diffusers_) std::fill(a.line.begin(), a.line.end(), 0.0f);
    lowpass_.fill(0.0f);
    pendingIn_ = 0;
    pending_ = false;
    lastLeft_ = lastRight_ = prevLeft_ = prevRight_ = 0;
}

void Reverb::step(float in, float& outLeft, float& outRight) {
    const float x = diffusers_[1].run(diffusers_[0].run(in));
    const float keep = 1.0f - damping_;
    // Each line's output, low-passed and scaled by its loss and the matrix's 1/√8.
    std::array<float, lineCount> w;
    for (std::size_t i = 0; i < lineCount; ++i) {
        float& lp = lowpass_[i];
        lp += keep * (ring_[((now_ - length_[i]) & rowMask_) * lineCount + i] - lp);
        w[i] = lp * scaledLoss_[i];
    }
    constexpr float tap = outputGain * 2.8284271f;  // undoes the 1/√8
    outLeft = tap * (w[0] + w[2] + w[4] + w[6]);
    outRight = tap * (w[1] + w[3] + w[5] + w[7]);
    // An eight-point Hadamard transform, written out: three rounds of sums and differences.
    const float a0 = w[0] + w[1], a1 = w[0] - w[1], a2 = w[2] + w[3], a3 = w[2] - w[3];
    const float a4 = w[4] + w[5], a5 = w[4] - w[5], a6 = w[6] + w[7], a7 = w[6] - w[7];
    const float b0 = a0 + a2, b1 = a1 + a3, b2 = a0 - a2, b3 = a1 - a3;
    const float b4 = a4 + a6, b5 = a5 + a7, b6 = a4 - a6, b7 = a5 - a7;
    // The send enters every line, with alternating signs so that it does not all land in
    // the matrix's first (sum) row.
    float* row = &ring_[(now_ & rowMask_) * lineCount];
    row[0] = b0 + b4 + x;
    row[1] = b1 + b5 - x;
    row[2] = b2 + b6 + x;
    row[3] = b3 + b7 - x;
    row[4] = b0 - b4 + x;
    row[5] = b1 - b5 - x;
    row[6] = b2 - b6 + x;
    row[7] = b3 - b7 - x;
    ++now_;
}

void Reverb::process(std::span<const float> send, std::span<float> left, std::span<float> right) {
    const FlushDenormals flush;
    const std::size_t frames = std::min({send.size(), left.size(), right.size()});
    const float own = 0.5f * (1.0f + width_), other = 0.5f * (1.0f - width_);
    const auto add = [&](std::size_t n, float l, float r) {
        left[n] += own * l + other * r;
        right[n] += own * r + other * l;
    };
    // Full-rate frame 2k+1 carries the half-rate output k−1, frame 2k+2 the midpoint of
    // outputs k−1 and k: a linear interpolation, a frame and a half late.
    const auto advance = [&](float in) {
        prevLeft_ = lastLeft_;
        prevRight_ = lastRight_;
        step(in, lastLeft_, lastRight_);
    };
    std::size_t n = 0;
    if (pending_ && frames > 0) {
        advance(0.5f * (pendingIn_ + send[0]));
        add(0, prevLeft_, prevRight_);
        pending_ = false;
        n = 1;
    }
    for (; n + 1 < frames; n += 2) {
        add(n, 0.5f * (prevLeft_ + lastLeft_), 0.5f * (prevRight_ + lastRight_));
        advance(0.5f * (send[n] + send[n + 1]));
        add(n + 1, prevLeft_, prevRight_);
    }
    if (n < frames) {
        pendingIn_ = send[n];
        pending_ = true;
        add(n, 0.5f * (prevLeft_ + lastLeft_), 0.5f * (prevRight_ + lastRight_));
    }
}

}  // namespace orvane::mlx::composer
