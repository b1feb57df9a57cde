/*
 * Checks how station parameters become the numbers sent to the model, and how anchor weights
 * become the text shown to the listener. Parameters are laid over the engine's defaults, rounded
 * and range-checked where they are integers, then adjusted for the small model; guided() and
 * unguided() derive the guidance weights from the result. The text side sorts weights, cuts them
 * to a limit and rounds them to whole percents. Both sides round halves away from zero, and the
 * functions are called directly, without an engine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Engine/NowPlayingText.h"
#include "Engine/SamplingParameters.h"

namespace orvane {
namespace {

using Params = SamplingParameters::Params;

// Halves go away from zero on both sides: 7.5 gives 8 and -0.5 gives -1. For top_k the same row
// gives 27.5, hence 28.
TEST(SamplingParameters, IntegerSettingsRoundHalfAwayFromZero) {
    struct Case {
        double value;
        std::int32_t tail;
    } cases[] = {{7.5, 8}, {7.4, 7}, {-0.5, -1}, {0, 0}, {12.49, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto s = SamplingParameters::from({{"musiccoca_masked_tail_levels", c.value}, {"top_k", c.value + 20}}, false);
        EXPECT_EQ(s.maskedTailLevels, c.tail);
        EXPECT_EQ(s.topK, static_cast<std::int32_t>(std::round(c.value + 20)));
    }
}

TEST(SamplingParameters, IntegerSettingsOutOfRangeTakeTheirDefaults) {
    const double inf = std::numeric_limits<double>::infinity();
    // The last value lies only half a unit above the largest 32-bit integer and would round to
    // 2147483648, which no longer fits. Converting such a value or a NaN to an integer is
    // undefined in C++, so the default has to step in first.
    for (double bad : {inf, -inf, std::nan(""), 3e9, -3e9, 2147483647.5}) {
        SCOPED_TRACE(bad);
        auto s = SamplingParameters::from({{"musiccoca_masked_tail_levels", bad}, {"top_k", bad}}, false);
        EXPECT_EQ(s.maskedTailLevels, 6);
        EXPECT_EQ(s.topK, 26);
    }
    EXPECT_EQ(SamplingParameters::from({{"top_k", 2147483647.0}}, false).topK, 2147483647);
    // The smallest 32-bit integer is still in range. The small model then lifts it to its floor of
    // 18; had it been replaced by the default 26, the result would be 24.
    EXPECT_EQ(SamplingParameters::from({{"top_k", -2147483648.0}}, true).topK, 18);
}

TEST(SamplingParameters, DrumlessFromHalfUp) {
    EXPECT_TRUE(SamplingParameters::from({{"drumless", 0.5}}, false).drumless);
    EXPECT_FALSE(SamplingParameters::from({{"drumless", 0.49}}, false).drumless);
    EXPECT_FALSE(SamplingParameters::from({}, false).drumless);
}

// The small rows fit fixed shifts with bounds: top_k less 2 within 18 to 26, so 15 gives 18 and 40
// gives 26; style plus 0.3 up to 5.0; temperature less 0.04 but not under 0.86. The base model
// takes its values as given.
TEST(SamplingParameters, ModelAdjustments) {
    struct Case {
        const char* name;
        Params params;
        bool small;
        float temperature;
        std::int32_t topK;
        float style;
    } cases[] = {
        {"small defaults", {}, true, 0.90f, 24, 4.7f},
        {"small top_k 15", {{"top_k", 15}}, true, 0.90f, 18, 4.7f},
        {"small top_k 40", {{"top_k", 40}}, true, 0.90f, 26, 4.7f},
        {"small style 4.9", {{"cfg_musiccoca", 4.9}}, true, 0.90f, 24, 5.0f},
        {"small cold", {{"temperature", 0.8}}, true, 0.86f, 24, 4.7f},
        {"base defaults", {}, false, 0.94f, 26, 4.4f},
        {"base as given", {{"temperature", 0.7}, {"top_k", 40}, {"cfg_musiccoca", 6}}, false, 0.7f, 40, 6.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = SamplingParameters::from(c.params, c.small);
        EXPECT_FLOAT_EQ(s.temperature, c.temperature);
        EXPECT_EQ(s.topK, c.topK);
        EXPECT_FLOAT_EQ(s.styleGuidance, c.style);
        EXPECT_EQ(s.maskedTailLevels, 6);
        EXPECT_FLOAT_EQ(s.noteGuidance, 0);
        EXPECT_FLOAT_EQ(s.drumGuidance, 4);
    }
}

// The first argument is a floor for notes and the second a ceiling for style. Notes of 0 rise to
// 1.5 while 2 stays, and a style of 4.4 drops to 3.8 but is not raised to 5.0. Drums pass through
// unchanged.
TEST(SamplingParameters, GuideBoundsTheGuidanceWeights) {
    auto weak = SamplingParameters::from({{"cfg_notes", 0}}, false);
    auto strong = SamplingParameters::from({{"cfg_notes", 2}, {"cfg_drums", 3}}, false);
    EXPECT_FLOAT_EQ(weak.guided(1.5f, 3.8f).notes, 1.5f);
    EXPECT_FLOAT_EQ(strong.guided(1.5f, 3.8f).notes, 2.0f);
    EXPECT_FLOAT_EQ(weak.guided(1.5f, 3.8f).style, 3.8f);
    EXPECT_FLOAT_EQ(weak.guided(1.5f, 5.0f).style, 4.4f);
    EXPECT_FLOAT_EQ(strong.guided(1.5f, 3.8f).drums, 3.0f);
    auto free = weak.unguided();
    EXPECT_FLOAT_EQ(free.style, 4.4f);
    EXPECT_FLOAT_EQ(free.notes, 0.0f);
}

// A station value replaces the default of the same name, missing ones are filled in, and a name
// without a default, here "other", is kept.
TEST(SamplingParameters, EngineDefaultsSitUnderTheStationParameters) {
    auto eff = SamplingParameters::effective({{"cfg_drums", 2}, {"temperature", 1.0}, {"other", 7}});
    EXPECT_EQ(eff, (Params{{"cfg_drums", 2},
                           {"cfg_notes", 0},
                           {"drumless", 0},
                           {"musiccoca_masked_tail_levels", 6},
                           {"other", 7},
                           {"temperature", 1.0}}));
}

TEST(NowPlayingText, OrdersByWeightAndRoundsHalfAwayFromZero) {
    EXPECT_EQ(nowPlayingText({{"piano", 0.7}, {"strings", 0.3}}), "piano 70% \u00b7 strings 30%");
    // Each share is rounded by itself, so 88 and 13 add up to 101. The value 0.125 is exact in
    // binary, which makes 12.5 a true half.
    EXPECT_EQ(nowPlayingText({{"a", 0.125}, {"b", 0.875}}), "b 88% \u00b7 a 13%");
    EXPECT_EQ(nowPlayingText({{"b", 0.5}, {"a", 0.5}}), "a 50% \u00b7 b 50%");
    EXPECT_EQ(nowPlayingText({}), "");
    EXPECT_DOUBLE_EQ(roundedToHundredths(1.18519), 1.19);
    EXPECT_DOUBLE_EQ(roundedToHundredths(-2.345678), -2.35);
}

// The one "name NN%" formatter behind the now-playing text, the tray's line and the
// status line of play and daemon: equal weights always read in anchor-id order.
TEST(NowPlayingText, WeightEntriesBreakTiesByAnchorIdWhateverTheLimit) {
    struct Case {
        const char* name;
        std::map<std::string, double> weights;
        std::size_t limit;
        std::vector<std::string> entries;
    };
    const std::vector<Case> cases = {
        {"tie", {{"b", 0.5}, {"a", 0.5}}, 3, {"a 50%", "b 50%"}},
        {"tie cut by the limit", {{"c", 0.3}, {"b", 0.3}, {"a", 0.3}, {"d", 0.1}}, 2, {"a 30%", "b 30%"}},
        {"tie below the strongest", {{"z", 0.6}, {"y", 0.2}, {"x", 0.2}}, 3, {"z 60%", "x 20%", "y 20%"}},
        {"halves away from zero", {{"a", 0.125}, {"b", 0.875}}, 3, {"b 88%", "a 13%"}},
        {"kept at 0 %", {{"a", 0.004}, {"b", 0.996}}, 3, {"b 100%", "a 0%"}},
        {"none", {}, 3, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(weightEntries(c.weights, c.limit), c.entries) << c.name;
    EXPECT_EQ(weightEntries({{"warm_keys", 0.5}}, 3, [](const std::string& id) { return "<" + id + ">"; }),
              std::vector<std::string>{"<warm_keys> 50%"});
    EXPECT_EQ(wholePercent(0.125), 13);
    EXPECT_EQ(wholePercent(0.004), 0);
}

}  // namespace
}  // namespace orvane
