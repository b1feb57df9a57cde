// The room behind the composer's instruments: it rings for the time it is set to, in
// stereo, dies away to true silence (no denormal numbers, nothing that is not a number),
// falls silent on a reset, and gives the same answer however its input is cut into blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "COrvaneMLX/Kernels/Composer/Reverb.h"

namespace orvane::mlx::composer {
namespace {

constexpr double rate = 48000;

struct Answer {
    std::vector<float> left, right;
};

// `input` through a fresh room, in blocks of `block` frames.
Answer answer(Reverb& room, const std::vector<float>& input, std::size_t block = 1920) {
    Answer a{std::vector<float>(input.size()), std::vector<float>(input.size())};
    for (std::size_t at = 0; at < input.size(); at += block) {
        const std::size_t n = std::min(block, input.size() - at);
        room.process({input.data() + at, n}, {a.left.data() + at, n}, {a.right.data() + at, n});
    }
    return a;
}

std::vector<float> impulse(double seconds) {
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    x[0] = 1.0f;
    return x;
}

// The decay time to −60 dB from the backward integral of the answer's energy, fitted from
// −5 to −25 dB.
double decaySeconds(const Answer& a) {
    std::vector<double> energy(a.left.size());
    for (std::size_t i = 0; i < energy.size(); ++i) {
        energy[i] = double(a.left[i]) * a.left[i] + double(a.right[i]) * a.right[i];
    }
    for (std::size_t i = energy.size() - 1; i > 0; --i) energy[i - 1] += energy[i];
    const auto below = [&](std::size_t i) { return 10 * std::log10(energy[i] / energy[0]); };
    std::size_t from = 0;
    while (from < energy.size() && below(from) > -5) ++from;
    std::size_t to = from;
    while (to < energy.size() && below(to) > -25) ++to;
    return 3.0 * double(to - from) / rate;
}

TEST(Reverb, RingsForTheTimeItIsSetTo) {
    // The highs die sooner than the lows (the loops' low-pass), so a click's broadband decay
    // lies a little under the set time, never above it.
    for (float set : {0.8f, 1.3f, 1.8f, 2.5f}) {
        SCOPED_TRACE(set);
        Reverb room(rate);
        room.setDecay(set);
        const double measured = decaySeconds(answer(room, impulse(3 * set + 1)));
        EXPECT_GE(measured, 0.75 * set);
        EXPECT_LE(measured, 1.02 * set);
    }
    Reverb room(rate);
    room.setDecay(100.0f);
    EXPECT_LE(room.decay(), 6.0f) << "a decay that never ends would let the room build up";
}

TEST(Reverb, AnswersInStereo) {
    Reverb room(rate);
    const Answer a = answer(room, impulse(2));
    double ll = 0, rr = 0, lr = 0;
    for (std::size_t i = 0; i < a.left.size(); ++i) {
        ll += double(a.left[i]) * a.left[i];
        rr += double(a.right[i]) * a.right[i];
        lr += double(a.left[i]) * a.right[i];
    }
    ASSERT_GT(ll, 0.0);
    EXPECT_NEAR(10 * std::log10(ll / rr), 0.0, 1.5) << "one side louder than the other";
    EXPECT_LT(lr / std::sqrt(ll * rr), 0.6) << "the two sides are nearly the same";

    Reverb narrow(rate);
    narrow.setWidth(0.0f);
    const Answer mono = answer(narrow, impulse(1));
    EXPECT_EQ(mono.left, mono.right) << "no width, no difference";
}

TEST(Reverb, DiesAwayToSilenceWithoutDenormalsOrNaN) {
    // A loud burst of noise, then a minute of silence: the tail falls through the range of
    // denormal numbers (where arithmetic is many times slower) on its way to zero.
    std::vector<float> input(static_cast<std::size_t>(61 * rate));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (std::size_t i = 0; i < static_cast<std::size_t>(rate); ++i) input[i] = noise(random);
    Reverb room(rate);
    room.setDecay(2.5f);
    const Answer a = answer(room, input);
    float loudest = 0;
    for (std::size_t i = 0; i < a.left.size(); ++i) {
        for (float v : {a.left[i], a.right[i]}) {
            ASSERT_TRUE(std::isfinite(v)) << "at " << i;
            ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL) << "at " << i;
            loudest = std::max(loudest, std::fabs(v));
        }
    }
    EXPECT_LT(loudest, 4.0f) << "the room builds up instead of dying away";
    const std::size_t lastSecond = a.left.size() - static_cast<std::size_t>(rate);
    for (std::size_t i = lastSecond; i < a.left.size(); ++i) {
        ASSERT_EQ(a.left[i], 0.0f) << "still ringing after a minute, at " << i;
        ASSERT_EQ(a.right[i], 0.0f) << "still ringing after a minute, at " << i;
    }
}

TEST(Reverb, AResetSilencesTheTail) {
    Reverb room(rate);
    answer(room, impulse(0.3));
    room.reset();
    const Answer after = answer(room, std::vector<float>(static_cast<std::size_t>(rate)));
    for (std::size_t i = 0; i < after.left.size(); ++i) {
        ASSERT_EQ(after.left[i], 0.0f) << "at " << i;
        ASSERT_EQ(after.right[i], 0.0f) << "at " << i;
    }
}

TEST(Reverb, TheAnswerDoesNotDependOnTheBlockSize) {
    // The room runs at half the rate: an odd block leaves half a pair waiting for the next.
    std::vector<float> input(static_cast<std::size_t>(rate / 2));
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (float& v : input) v = noise(random);
    Reverb whole(rate);
    const Answer reference = answer(whole, input, input.size());
    for (std::size_t block : {1u, 3u, 64u, 127u, 1920u}) {
        SCOPED_TRACE(block);
        Reverb room(rate);
        const Answer a = answer(room, input, block);
        EXPECT_EQ(a.left, reference.left);
        EXPECT_EQ(a.right, reference.right);
    }
}

}  // namespace
}  // namespace orvane::mlx::composer
