/*
 * Pins down how a map of named weights moves towards a target map one step at a time. A step
 * closes 1/seconds of the gap for each name, counting a missing name as 0, then drops negligible
 * weights and divides by the sum. Ramps of a second or less jump to the target, and an empty
 * target changes nothing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Engine/WeightRamp.h"

namespace orvane {
namespace {

TEST(WeightRamp, FirstStepClosesOneTwentyFifthOfTheDistance) {
    auto w = WeightRamp::step({{"a", 1}}, {{"b", 1}}, 25);
    EXPECT_NEAR(w.at("a"), 0.96, 1e-12);
    EXPECT_NEAR(w.at("b"), 0.04, 1e-12);
}

TEST(WeightRamp, TwentyFiveStepsAreAboutTwoThirdsOfTheWay) {
    WeightRamp::Weights w = {{"a", 1}};
    for (int i = 0; i < 25; ++i) w = WeightRamp::step(w, {{"b", 1}}, 25);
    // Each step multiplies the old weight by 0.96, so 25 steps leave about 0.36 on a and put 0.64
    // on b.
    EXPECT_NEAR(w.at("b"), 1 - std::pow(0.96, 25), 1e-9);
    EXPECT_NEAR(w.at("b"), 0.64, 0.005);
    EXPECT_NEAR(w.at("a") + w.at("b"), 1.0, 1e-12);
}

TEST(WeightRamp, ShortOrNoRampJumpsToTheTarget) {
    for (double seconds : {0.0, -3.0, 0.5, 1.0}) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(WeightRamp::alpha(seconds), 1.0);
        auto w = WeightRamp::step({{"a", 1}}, {{"b", 0.25}, {"c", 0.75}}, seconds);
        EXPECT_EQ(w, (WeightRamp::Weights{{"b", 0.25}, {"c", 0.75}}));
    }
}

TEST(WeightRamp, TinyWeightIsDroppedAndTheRestRenormalised) {
    auto w = WeightRamp::step({{"a", 1}, {"b", 1e-4}}, {{"a", 1}}, 25);
    EXPECT_EQ(w, (WeightRamp::Weights{{"a", 1.0}}));
}

TEST(WeightRamp, EmptyTargetKeepsCurrentWeights) {
    WeightRamp::Weights current = {{"a", 0.3}, {"b", 0.7}};
    EXPECT_EQ(WeightRamp::step(current, {}, 25), current);
}

TEST(WeightRamp, SharedAnchorGlidesFromItsCurrentValue) {
    // Unnormalised current weights (as a station switch leaves them) come back summing to 1.
    auto w = WeightRamp::step({{"a", 0.5}}, {{"a", 0.5}, {"c", 0.5}}, 10);
    // Ten seconds give a fraction of 0.1: a is already at its target and stays 0.5, while c rises
    // from 0 to 0.1 * 0.5 = 0.05.
    double a = 0.5, c = 0.05;
    EXPECT_NEAR(w.at("a"), a / (a + c), 1e-12);
    EXPECT_NEAR(w.at("c"), c / (a + c), 1e-12);
}

}  // namespace
}  // namespace orvane
