/*
 * Turns each chunk of interleaved stereo floats into filtered, levelled and peak-limited audio in
 * two passes. The first pass filters, blends and measures; the measured level then moves the
 * stored gain, and the second pass applies that gain as a ramp and clips. Level is measured before
 * the gain, so the gain does not feed back into its own measurement. Chunks must arrive in stream
 * order, because filter memory, blend and gain continue from the previous call.
 */
#include "Audio/AudioConditioner.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane {

namespace {
constexpr double kWetSmoothing = 0.25;
constexpr double kLevelFloor = 1e-9;
constexpr float kRampEpsilon = 1e-5f;

// Falls linearly with pace: 0 gives 0.33, 0.5 gives 0.23, and 1 or more gives 0.13.
double warmthTarget(double pace) {
    return pace >= 0 ? 0.33 - 0.2 * std::min(pace, 1.0) : 0.33;
}

float softClip(float v) {
    const float magnitude = std::fabs(v);
    if (magnitude <= AudioConditioner::knee) return v;
    // The tanh curve meets the straight part at the knee with slope 1, so there is no audible
    // corner: an input of 1.0 comes out near 0.96.
    const float shaped = AudioConditioner::knee +
                         AudioConditioner::headroom * std::tanh((magnitude - AudioConditioner::knee) / AudioConditioner::headroom);
    return std::copysign(shaped, v);
}
}  // namespace

void AudioConditioner::processInPlace(std::span<float> samples, double sampleRate, double pace) {
    const std::size_t frames = samples.size() / 2;
    if (frames == 0) return;
    const double levelDB = filterAndMeasure(samples, frames, sampleRate, pace);
    // Read before updateGain overwrites it: the ramp must start at the gain where the last chunk
    // ended.
    const double oldGain = gainDB();
    updateGain(levelDB, frames, sampleRate);
    const auto g0 = static_cast<float>(std::pow(10.0, oldGain / 20.0));
    const auto g1 = static_cast<float>(std::pow(10.0, gainDB() / 20.0));
    applyGainAndClip(samples, frames, g0, g1);
}

// DC/rumble filter, warmth blend gliding from the previous mix to this call's, and the RMS
// level of the result in dBFS.
double AudioConditioner::filterAndMeasure(std::span<float> samples, std::size_t frames, double sampleRate, double pace) {
    const double a = std::exp(-2.0 * std::numbers::pi * lowPassHz / sampleRate);
    const double lpStep = 1.0 - a;
    const double w0 = currentWet_;
    const double w1 = w0 + (warmthTarget(pace) - w0) * kWetSmoothing;
    currentWet_ = w1;
    // Dividing by frames - 1 lands the last frame exactly on w1; a single frame would divide by
    // zero, so it stays at w0.
    const double step = frames >= 2 ? 1.0 / static_cast<double>(frames - 1) : 0.0;

    auto processOne = [&](float& sample, double& prevIn, double& prevOut, double& lp, double wet) {
        // A non-finite sample is silence: one NaN would otherwise stay in the filter state forever.
        const double x = std::isfinite(sample) ? sample : 0.0;
        const double y = x - prevIn + dcR * prevOut;
        prevIn = x;
        prevOut = y;
        lp += (y - lp) * lpStep;
        const double out = y + (lp - y) * wet;
        sample = static_cast<float>(out);
        return out * out;
    };

    double energy = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double wet = w0 + step * (w1 - w0) * static_cast<double>(i);
        energy += processOne(samples[2 * i], prevInL_, prevOutL_, lpStateL_, wet);
        energy += processOne(samples[2 * i + 1], prevInR_, prevOutR_, lpStateR_, wet);
    }
    const double rms = std::sqrt(energy / static_cast<double>(2 * frames));
    // The floor keeps digital silence away from log10(0); it reads as -180 dB.
    return 20.0 * std::log10(std::max(rms, kLevelFloor));
}

// Moves the levelling gain a fraction of the way to the gain that would bring this chunk
// to the target; near-silence freezes it.
void AudioConditioner::updateGain(double levelDB, std::size_t frames, double sampleRate) {
    // Written as a negation so that a NaN level also leaves the gain alone.
    if (!(levelDB > gateDBFS)) return;
    const double desired = std::clamp(targetDBFS - levelDB, minGainDB, maxGainDB);
    // Scaling by chunk duration makes the speed independent of chunk size: one second moves about
    // 12% of the way, so a wanted +6 dB adds about 0.7 dB from zero.
    const double alpha = 1.0 - std::exp(-(static_cast<double>(frames) / sampleRate) / tauSeconds);
    const double old = gainDB();
    gainDB_.store(old + alpha * (desired - old), std::memory_order_relaxed);
}

void AudioConditioner::applyGainAndClip(std::span<float> samples, std::size_t frames, float g0, float g1) {
    const float step = frames >= 2 ? 1.0f / static_cast<float>(frames - 1) : 0.0f;
    const bool ramp = std::fabs(g1 - g0) > kRampEpsilon;
    // A settled gain this close to 1 is taken as exactly 1, so samples below the knee pass
    // unchanged.
    const float constant = std::fabs(g1 - 1.0f) > kRampEpsilon ? g1 : 1.0f;
    for (std::size_t j = 0; j < frames; ++j) {
        const float gain = ramp ? g0 + step * (g1 - g0) * static_cast<float>(j) : constant;
        samples[2 * j] = softClip(gain * samples[2 * j]);
        samples[2 * j + 1] = softClip(gain * samples[2 * j + 1]);
    }
}

}  // namespace orvane
