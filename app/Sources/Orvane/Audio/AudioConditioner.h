#pragma once

#include <atomic>
#include <span>

namespace orvane {

// Polishes each generated chunk in place before it is queued: removes DC and sub-sonic
// rumble, blends toward a low-passed copy ("warmth", more when the music is slow), levels
// the loudness slowly toward -19 dBFS RMS and soft-clips peaks so nothing exceeds 0.99.
// All filter and gain state carries from one call to the next, so chunks join without
// clicks. Used from one thread (the generation worker); gainDB() may be read from any.
class AudioConditioner {
public:
    // Constants of the design.
    static constexpr double dcR = 0.9958;
    static constexpr double targetDBFS = -19.0;
    static constexpr double minGainDB = -6.0;
    static constexpr double maxGainDB = 10.0;
    static constexpr double gateDBFS = -50.0;
    static constexpr double tauSeconds = 8.0;
    static constexpr float knee = 0.85f;
    static constexpr float headroom = 0.99f - 0.85f;

    static constexpr double lowPassHz = 9'500.0;
    static constexpr double initialWet = 0.22;

    // samples: interleaved stereo; an odd trailing float is left untouched.
    // pace: 0 (slow) … 1 (fast); a negative pace means "unknown" and takes the slow warmth.
    void processInPlace(std::span<float> samples, double sampleRate, double pace);

    // Current levelling gain in dB; safe to read from any thread.
    double gainDB() const noexcept { return gainDB_.load(std::memory_order_relaxed); }
    double currentWet() const noexcept { return currentWet_; }

private:
    double prevInL_ = 0, prevInR_ = 0;
    double prevOutL_ = 0, prevOutR_ = 0;
    double lpStateL_ = 0, lpStateR_ = 0;
    double currentWet_ = initialWet;
    std::atomic<double> gainDB_{0.0};

    double filterAndMeasure(std::span<float> samples, std::size_t frames, double sampleRate, double pace);
    void updateGain(double levelDB, std::size_t frames, double sampleRate);
    static void applyGainAndClip(std::span<float> samples, std::size_t frames, float g0, float g1);
};

}  // namespace orvane
