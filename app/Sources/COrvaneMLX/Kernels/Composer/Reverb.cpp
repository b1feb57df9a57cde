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

// An eight-point Hadamard transform in place, scaled to keep energy (1/√8).
void hadamard(std::array<float, Reverb::lineCount>& v) {
    for (std::size_t span = 1; span < v.size(); span *= 2) {
        for (std::size_t i = 0; i < v.size(); i += 2 * span) {
            for (std::size_t j = i; j < i + span; ++j) {
                const float a = v[j], b = v[j + span];
                v[j] = a + b;
                v[j + span] = a - b;
            }
        }
    }
    constexpr float scale = 0.35355339f;
    for (float& x : v) x *= scale;
}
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
    decaySeconds_ = std::clamp(seconds, 0.2f, 6.0f);
    // −60 dB over the decay time: each pass through a line of n samples loses 60·n/(rate·T) dB.
    for (std::size_t i = 0; i < lineCount; ++i) {
        const double passSeconds = static_cast<double>(length_[i]) / halfRate_;
        loss_[i] = static_cast<float>(std::pow(10.0, -3.0 * passSeconds / decaySeconds_));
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
    float x = in;
    for (AllPass& a : diffusers_) x = a.run(x);
    std::array<float, lineCount> v;
    for (std::size_t i = 0; i < lineCount; ++i) v[i] = ring_[((now_ - length_[i]) & rowMask_) * lineCount + i];
    for (std::size_t i = 0; i < lineCount; ++i) {
        lowpass_[i] += (1.0f - damping_) * (v[i] - lowpass_[i]);
        v[i] = lowpass_[i] * loss_[i];
    }
    outLeft = outputGain * (v[0] + v[2] + v[4] + v[6]);
    outRight = outputGain * (v[1] + v[3] + v[5] + v[7]);
    hadamard(v);
    // The send enters every line, with alternating signs so that it does not all land in
    // the matrix's first (sum) row.
    constexpr std::array<float, lineCount> sign{1, -1, 1, -1, 1, -1, 1, -1};
    float* row = &ring_[(now_ & rowMask_) * lineCount];
    for (std::size_t i = 0; i < lineCount; ++i) row[i] = v[i] + sign[i] * x;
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
