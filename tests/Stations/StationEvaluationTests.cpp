/*
 * Checks the arithmetic that turns a vector of dimension values and a time of day into anchor
 * weights, and those weights into generation parameters. The specs are built in memory, so loading
 * plays no part. Evaluation sums each rule, lets its hour gate close it, then applies sharpening,
 * the cap and the minimum, and scales what is left to a total of 1, with the fallback anchor
 * taking over when nothing remains. The gate curve, the clock reading and the parameter averaging
 * are also tested on their own.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Stations/StationSpec.h"

using orvane::StationSpec;

namespace {

// Builds a spec in which nothing is filtered: the cap equals the number of anchors and no rule
// exists yet. The list must not be empty, since front() supplies the fallback.
StationSpec spec(std::vector<std::string> anchors) {
    StationSpec s;
    s.stationID = "t";
    s.anchorOrder = anchors;
    for (const auto& id : anchors) s.anchors[id] = {id, "prompt", "", {}};
    s.fallbackAnchor = anchors.front();
    s.maxAnchors = static_cast<std::int64_t>(anchors.size());
    return s;
}

StationSpec::Rule bias(double b) {
    StationSpec::Rule r;
    r.bias = b;
    return r;
}

// Equal sizes plus a lookup of each expected id prove that both maps hold the same keys. A failed
// ASSERT leaves only this helper, so the calling test carries on.
void expectWeights(const std::map<std::string, double>& actual, const std::map<std::string, double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [id, w] : expected) {
        ASSERT_TRUE(actual.count(id)) << id;
        EXPECT_NEAR(actual.at(id), w, 1e-12) << id;
    }
}

}  // namespace

TEST(StationEvaluate, NoRulesOrNothingPositiveGivesTheFallback) {
    StationSpec s = spec({"a", "b"});
    s.fallbackAnchor = "b";
    expectWeights(s.evaluateAtMinutes({}, 600).weights, {{"b", 1}});
    s.rules["a"] = bias(-1);
    // A sum of exactly 0 counts as nothing positive, just like the negative one.
    s.rules["b"] = bias(0);
    expectWeights(s.evaluateAtMinutes({}, 600).weights, {{"b", 1}});
}

TEST(StationEvaluate, RawWeightsReadTheVector) {
    StationSpec s = spec({"a", "b"});
    StationSpec::Rule r = bias(-1);
    r.from = {{"focus", 2}};
    s.rules["a"] = r;
    s.rules["b"] = bias(1);
    // At focus 0.5 the rule sums to 0: only b remains; at focus 1 both weigh 1.
    expectWeights(s.evaluateAtMinutes({{"focus", 0.5}}, 0).weights, {{"b", 1}});
    // The sum for a is -1 + 2 * 1 = 1, equal to the bias of b, so each gets half.
    expectWeights(s.evaluateAtMinutes({{"focus", 1}}, 0).weights, {{"a", 0.5}, {"b", 0.5}});
    // A dimension the vector lacks counts as 0.
    expectWeights(s.evaluateAtMinutes({{"energy", 1}}, 0).weights, {{"b", 1}});
}

TEST(StationEvaluate, SharpenCapAndMinimumWeight) {
    struct Case {
        const char* name;
        std::map<std::string, double> biases;
        double sharpen;
        std::int64_t maxAnchors;
        double minWeight;
        std::string fallback;
        std::map<std::string, double> expected;
    };
    // Sharpening is an exponent on the raw weight: with 2, weights 1 and 2 become 1 and 4, giving
    // 0.2 and 0.8. The minimum is compared with the normalised share, and the survivors are scaled
    // again: without 0.2, the pair 0.5 and 0.3 is divided by 0.8, giving 0.625 and 0.375.
    const Case cases[] = {
        {"sharpen 2", {{"a", 1}, {"b", 2}}, 2, 3, 0, "a", {{"a", 0.2}, {"b", 0.8}}},
        {"sharpen 0.5 flattens", {{"a", 1}, {"b", 4}}, 0.5, 3, 0, "a", {{"a", 1.0 / 3}, {"b", 2.0 / 3}}},
        {"cap 1 keeps the strongest", {{"a", 0.2}, {"b", 0.6}}, 1, 1, 0, "a", {{"b", 1}}},
        {"min 0.3 drops the small ones", {{"a", 0.7}, {"b", 0.2}, {"c", 0.1}}, 1, 3, 0.3, "a", {{"a", 1}}},
        {"min 0.8 leaves the fallback", {{"a", 0.7}, {"b", 0.2}, {"c", 0.1}}, 1, 3, 0.8, "c", {{"c", 1}}},
        {"renormalised after the drop", {{"a", 0.5}, {"b", 0.3}, {"c", 0.2}}, 1, 3, 0.25, "a", {{"a", 0.625}, {"b", 0.375}}},
        // 1 / (1 + 3) is exactly 0.25: a weight equal to the minimum stays.
        {"a weight at the minimum is kept", {{"a", 1}, {"b", 3}}, 1, 3, 0.25, "b", {{"a", 0.25}, {"b", 0.75}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationSpec s = spec({"a", "b", "c"});
        // An anchor the case doesn't name has no rule and so gets no weight; c never shows up in
        // the cases that omit it.
        for (const auto& [id, b] : c.biases) s.rules[id] = bias(b);
        s.sharpen = c.sharpen;
        s.maxAnchors = c.maxAnchors;
        s.minWeight = c.minWeight;
        s.fallbackAnchor = c.fallback;
        expectWeights(s.evaluateAtMinutes({}, 0).weights, c.expected);
    }
}

TEST(StationEvaluate, GatedAnchorOutsideItsWindowGetsNothing) {
    StationSpec s = spec({"day", "night"});
    StationSpec::Rule night = bias(100);
    // The start is later than the end, so this window runs across midnight.
    night.gateHours = std::vector<double>{22, 6};
    s.rules["night"] = night;
    s.rules["day"] = bias(1);
    // At noon even a bias of 100 yields no entry at all, so the gate acts on the rule's total and
    // not as one more addend.
    expectWeights(s.evaluateAtMinutes({}, 12 * 60).weights, {{"day", 1}});
    auto atTwo = s.evaluateAtMinutes({}, 2 * 60).weights;
    // 02:00 is far from both edges, so the gate is fully open and the share is 100 / (100 + 1).
    EXPECT_NEAR(atTwo.at("night"), 100.0 / 101, 1e-12);
}

TEST(StationEvaluate, EvaluateReadsTheLocalClock) {
    // 13:30:30 local time is 810.5 minutes.
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so this is the first of June.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 5;
    local.tm_mday = 1;
    local.tm_hour = 13;
    local.tm_min = 30;
    local.tm_sec = 30;
    // A negative value makes mktime work out itself whether daylight saving applies, which keeps
    // the test independent of the time zone.
    local.tm_isdst = -1;
    auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
    EXPECT_DOUBLE_EQ(StationSpec::localMinutes(when), 810.5);
    // The clock is read in whole seconds.
    EXPECT_DOUBLE_EQ(StationSpec::localMinutes(when + std::chrono::milliseconds(999)), 810.5);
}

TEST(StationGate, WorkedValues) {
    struct Case {
        std::vector<double> hours;
        double fade;
        double minutes;
        double expected;
    };
    // The expected fade curve: 0 at 0, 0.5 at 0.5 and 1 at 1, with a flat slope at both ends.
    auto smooth = [](double x) { return x * x * (3 - 2 * x); };
    // The fade is centred on the edge of the window. With 60 minutes around 9:00 it runs from 8:30
    // to 9:30, so 9:15 is 45 / 60 = 0.75 of the way. Equal hours, or a list without two entries,
    // leave the gate open all day.
    const Case cases[] = {
        {{9, 17}, 60, 9 * 60, 0.5},
        {{9, 17}, 60, 9 * 60 + 15, smooth(0.75)},
        {{9, 17}, 60, 9 * 60 + 30, 1},
        {{9, 17}, 60, 16 * 60 + 30, 1},
        {{9, 17}, 60, 17 * 60, 0.5},
        {{9, 17}, 60, 8 * 60 + 45, smooth(0.25)},
        {{9, 17}, 60, 8 * 60 + 30, 0},
        {{9, 17}, 60, 3 * 60, 0},
        {{22, 6}, 60, 2 * 60, 1},
        {{22, 6}, 60, 12 * 60, 0},
        {{22, 6}, 60, 22 * 60, 0.5},
        {{6, 6}, 60, 0, 1},
        {{0, 24}, 60, 600, 1},
        {{9}, 60, 0, 1},
        {{9, 17}, 0, 9 * 60 - 0.01, 0},  // a fade of 0 is a hard edge
        {{9, 17}, 0, 9 * 60 + 0.01, 1},
        {{-2, 4}, 60, 23 * 60, 1},       // hours outside 0…24 wrap around the clock
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hours.size() << " hours, t=" << c.minutes);
        EXPECT_NEAR(StationSpec::gateValue(c.hours, c.fade, c.minutes), c.expected, 1e-9);
    }
    // Pins the helper itself to a number worked by hand: 0.5625 * 1.5.
    EXPECT_NEAR(smooth(0.75), 0.84375, 1e-12);
}

TEST(StationBlendParams, AveragesHintsByWeight) {
    StationSpec s = spec({"a", "b"});
    s.defaults = {{"temperature", 1.0}, {"cfg_drums", 4}};
    s.anchors["a"].configHints = {{"temperature", 0.8}, {"top_k", 30}, {"drumless", 1}};
    auto p = s.blendParams({{"a", 0.75}, {"b", 0.25}});
    // Anchor b has no hint and counts with the default: 0.75 * 0.8 + 0.25 * 1.0.
    EXPECT_NEAR(p.at("temperature"), 0.85, 1e-12);
    EXPECT_NEAR(p.at("top_k"), 30, 1e-12);     // no default: only hinting anchors take part
    EXPECT_NEAR(p.at("drumless"), 0.75, 1e-12);  // "drumless" defaults to 0
    EXPECT_EQ(p.at("cfg_drums"), 4);              // unhinted defaults stay

    StationSpec m = spec({"a"});
    m.defaults = {{"temperature", 1.0}};
    m.anchors["a"].configHints = {{"temperature", 0.5}};
    // The weights are divided by their sum, 2, and the unknown id counts with the default: (0.5 +
    // 1.0) / 2.
    EXPECT_NEAR(m.blendParams({{"a", 1}, {"x", 1}}).at("temperature"), 0.75, 1e-12);  // x is not an anchor
    EXPECT_TRUE(m.blendParams({{"x", 1}}) == m.defaults);
}

TEST(StationEvaluate, ParamsFollowTheEvaluatedWeights) {
    StationSpec s = spec({"a", "b"});
    s.rules["a"] = bias(3);
    s.rules["b"] = bias(1);
    s.anchors["a"].configHints = {{"temperature", 0.8}};
    s.defaults = {{"temperature", 1.0}};
    auto blend = s.evaluateAtMinutes({}, 0);
    // Biases 3 and 1 become weights 0.75 and 0.25 before they are used for the average.
    EXPECT_NEAR(blend.params.at("temperature"), 0.75 * 0.8 + 0.25 * 1.0, 1e-12);
}
