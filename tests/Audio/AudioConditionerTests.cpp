#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "Audio/AudioConditioner.h"

namespace orvane {
namespace {

constexpr double kRate = 48'000;

// A stereo sine with the given RMS per channel (peak = rms × √2), `seconds` long.
std::vector<float> sine(double rms, double hz, double seconds, double phase = 0) {
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(rms * std::numbers::sqrt2 *
                                          std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate + phase));
        out[2 * i] = out[2 * i + 1] = v;
    }
    return out;
}

double rmsDB(const std::vector<float>& s) {
    double sum = 0;
    for (float v : s) sum += static_cast<double>(v) * v;
    return 10 * std::log10(sum / static_cast<double>(s.size()));
}

TEST(AudioConditioner, ConstantOffsetDecaysAway) {
    AudioConditioner c;
    std::vector<float> dc(2 * 48'000, 0.5f);
    c.processInPlace(dc, kRate, 0.5);
    EXPECT_GT(dc[0], 0.4f);
    // 0.9958 per sample: a tenth of a second leaves under 2 % and the end of the second nothing.
    EXPECT_LT(std::fabs(dc[2 * 4'800]), 0.5f * 0.02f);
    EXPECT_LT(std::fabs(dc.back()), 1e-6f);
}

TEST(AudioConditioner, SilenceStaysSilentAndFreezesTheGain) {
    AudioConditioner c;
    std::vector<float> quiet = sine(std::pow(10.0, -29.0 / 20), 1'000, 1.0);
    c.processInPlace(quiet, kRate, 0.5);
    const double gain = c.gainDB();
    ASSERT_GT(gain, 1.0);

    std::vector<float> silence(2 * 48'000, 0.0f);
    // The filters still ring out the sine's last samples; a second call is all zeros.
    c.processInPlace(silence, kRate, 0.5);
    std::fill(silence.begin(), silence.end(), 0.0f);
    c.processInPlace(silence, kRate, 0.5);
    EXPECT_EQ(c.gainDB(), gain);
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](float v) { return std::fabs(v) < 1e-12f; }));
}

TEST(AudioConditioner, LevellingGainMovesAFractionTowardTheLimitedTarget) {
    // α = 1 − e^(−1/8) for one second; desired = −19 − level, limited to [−6, +10].
    const double alpha = 0.1175030974154046;
    struct Case { double levelDB; double expectedGainDB; };
    for (const Case& c : {Case{0.0, -6 * alpha}, Case{-29.0, 10 * alpha}, Case{-40.0, 10 * alpha},
                          Case{-16.0, -3 * alpha}}) {
        AudioConditioner conditioner;
        std::vector<float> s = sine(std::pow(10.0, c.levelDB / 20), 1'000, 1.0);
        conditioner.processInPlace(s, kRate, 0.5);
        EXPECT_NEAR(conditioner.gainDB(), c.expectedGainDB, 0.01) << "level " << c.levelDB;
    }
    // The worked figure: −29 dB from 0 dB gain gives about 1.18 dB.
    AudioConditioner conditioner;
    std::vector<float> s = sine(std::pow(10.0, -29.0 / 20), 1'000, 1.0);
    conditioner.processInPlace(s, kRate, 0.5);
    EXPECT_NEAR(conditioner.gainDB(), 1.18, 0.01);
}

TEST(AudioConditioner, SteadyInputIsLevelledToMinus19dBOverAMinute) {
    AudioConditioner c;
    std::vector<float> chunk;
    for (int second = 0; second < 60; ++second) {
        chunk = sine(std::pow(10.0, -26.0 / 20), 440, 1.0, 2 * std::numbers::pi * 440 * second);
        c.processInPlace(chunk, kRate, 0.5);
    }
    EXPECT_NEAR(c.gainDB(), 7.0, 0.05);
    EXPECT_NEAR(rmsDB(chunk), -19.0, 0.3);
}

TEST(AudioConditioner, ChunksJoinWithoutAClick) {
    // A 97.3 Hz tone in 1 s chunks: if any filter state were reset per call, the first
    // samples of a chunk would jump. The largest step at a boundary stays like any other.
    AudioConditioner c;
    std::vector<float> all;
    for (int second = 0; second < 6; ++second) {
        std::vector<float> chunk = sine(0.1, 97.3, 1.0, 2 * std::numbers::pi * 97.3 * second);
        c.processInPlace(chunk, kRate, 0.5);
        all.insert(all.end(), chunk.begin(), chunk.end());
    }
    float maxInnerStep = 0, maxBoundaryStep = 0;
    for (std::size_t i = 2 * 48'000; i + 2 < all.size(); i += 2) {
        const float step = std::fabs(all[i + 2] - all[i]);
        float& bucket = (i / 2 + 1) % 48'000 == 0 ? maxBoundaryStep : maxInnerStep;
        bucket = std::max(bucket, step);
    }
    EXPECT_LT(maxBoundaryStep, maxInnerStep * 1.05f);
}

TEST(AudioConditioner, SoftClipperOnAOneFrameBuffer) {
    // One frame: no ramp, the warmth mix of the call's start (0.22) and a gain of exactly 1.
    // After the DC filter's first sample (y = x) the low-pass takes (1 − a) of it, so the mix
    // scales by 1 − a × 0.22 with a = e^(−2π·9500/48000); inputs are chosen to reach `pre`.
    const double a = std::exp(-2 * std::numbers::pi * 9'500 / kRate);
    const float headroom = 0.99f - 0.85f;
    const float clipped2 = 0.85f + headroom * std::tanh(1.15f / headroom);
    struct Case { double pre; float expected; };
    for (const Case& c : {Case{2.0, clipped2}, Case{-2.0, -clipped2}, Case{0.8, 0.8f}, Case{0.85, 0.85f},
                          Case{50.0, 0.99f}}) {
        AudioConditioner conditioner;
        const auto x = static_cast<float>(c.pre / (1 - a * 0.22));
        std::vector<float> frame = {x, x};
        conditioner.processInPlace(frame, kRate, 0.5);
        EXPECT_NEAR(frame[0], c.expected, 2e-6) << c.pre;
        EXPECT_EQ(frame[0], frame[1]);
    }
    EXPECT_NEAR(clipped2, 0.99f, 1e-5);
}

TEST(AudioConditioner, OutputNeverExceedsTheCeiling) {
    AudioConditioner c;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> loud(-10.0f, 10.0f);
    std::vector<float> chunk(2 * 48'000);
    float peak = 0;
    for (int second = 0; second < 4; ++second) {
        for (float& v : chunk) v = loud(rng);
        c.processInPlace(chunk, kRate, 0.0);
        for (float v : chunk) peak = std::max(peak, std::fabs(v));
    }
    EXPECT_LE(peak, 0.99f);
    EXPECT_GT(peak, 0.98f);
}

TEST(AudioConditioner, WarmthMovesAQuarterOfTheWayToThePaceTarget) {
    struct Case { double pace; double afterOne; };
    for (const Case& c : {Case{1.0, 0.1975}, Case{0.0, 0.2475}, Case{5.0, 0.1975}, Case{-1.0, 0.2475},
                          Case{0.5, 0.2225}}) {
        AudioConditioner conditioner;
        std::vector<float> s = sine(0.05, 300, 0.1);
        conditioner.processInPlace(s, kRate, c.pace);
        EXPECT_NEAR(conditioner.currentWet(), c.afterOne, 1e-12) << c.pace;
    }
    AudioConditioner conditioner;
    for (int i = 0; i < 40; ++i) {
        std::vector<float> s = sine(0.05, 300, 0.01);
        conditioner.processInPlace(s, kRate, 1.0);
    }
    EXPECT_NEAR(conditioner.currentWet(), 0.13, 1e-4);
}

TEST(AudioConditioner, EmptyAndOddBuffers) {
    AudioConditioner c;
    std::vector<float> one = {0.7f};
    c.processInPlace(one, kRate, 0.5);
    EXPECT_EQ(one[0], 0.7f);
    EXPECT_EQ(c.currentWet(), 0.22);  // no frame: no state touched

    std::vector<float> odd = {0.1f, 0.1f, 0.1f, 0.1f, 0.6f};
    c.processInPlace(odd, kRate, 0.5);
    EXPECT_EQ(odd[4], 0.6f);
}

TEST(AudioConditioner, NonFiniteSamplesCountAsSilenceAndLeaveTheStateHealthy) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf}) {
        SCOPED_TRACE(bad);
        AudioConditioner c;
        std::vector<float> poisoned = sine(0.1, 220, 0.5);
        poisoned[1000] = bad;
        poisoned[1001] = bad;
        c.processInPlace(poisoned, kRate, 0.5);
        EXPECT_TRUE(std::all_of(poisoned.begin(), poisoned.end(), [](float v) { return std::isfinite(v); }));
        EXPECT_TRUE(std::isfinite(c.gainDB()));

        // Later chunks are untouched by the bad samples: finite and levelled as usual.
        std::vector<float> after = sine(0.1, 220, 1.0);
        c.processInPlace(after, kRate, 0.5);
        EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return std::isfinite(v); }));
        EXPECT_NEAR(rmsDB(after), -20.0 + c.gainDB(), 3.0);
    }
}

}  // namespace
}  // namespace orvane
