/*
 * Runs the orvane program's harmony, pace and bench commands through runOrvane and checks the exit
 * status and the JSON they print. The harmony tests read one object per frame, so an index into
 * the list is a frame number and a timed option such as "--shift-at 74" can be checked on the
 * frames around it. Frames run at 25 a second: a chord of 3.0 seconds covers frames 0 to 74 and
 * the next begins at 75. Bad arguments must end with status 2 and a JSON error instead.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "Support/TestSupport.h"

namespace orvane {
namespace {

using nlohmann::json;
using test::runOrvane;

// Runs `orvane harmony` and returns its frames, one JSON object per line.
std::vector<json> harmony(std::vector<std::string> args) {
    args.insert(args.begin(), "harmony");
    auto result = runOrvane(args);
    // A wrong status is recorded but does not stop the helper; output that is not JSON then throws
    // in the parse below and ends the test.
    EXPECT_EQ(result.status, 0) << result.out;
    std::vector<json> frames;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) frames.push_back(json::parse(line));
    return frames;
}

std::vector<int> chordTones(const json& frame) {
    std::vector<int> notes;
    for (int p = 0; p < 128; ++p) {
        // 2 marks a chord tone being struck and 3 one being held, so the threshold takes both and
        // drops 0 and -1.
        if (frame["notes"][static_cast<std::size_t>(p)].get<int>() >= 2) notes.push_back(p);
    }
    return notes;
}

TEST(HarmonyCommand, PrintsOneGuidanceObjectPerFrame) {
    auto frames = harmony({"--station", "warm-analog", "--frames", "3", "--key-index", "0"});
    ASSERT_EQ(frames.size(), 3u);
    const json& first = frames[0];
    ASSERT_EQ(first["notes"].size(), 128u);
    EXPECT_EQ(first["summary"], "C major");
    // Numbers are compared exactly as doubles: a float widened before printing would give
    // 1.79999995 and fail.
    EXPECT_EQ(first["note_strength"], 1.8);
    EXPECT_EQ(first["style_ceiling"], 3.8);
    EXPECT_EQ(first["chord_seconds"], 3.0);
    // In MIDI numbers these are C, G, B and E, a C major seventh chord in open position.
    EXPECT_EQ(chordTones(first), (std::vector<int>{48, 55, 59, 64}));
    EXPECT_EQ(first["notes"][48], 2);
    EXPECT_EQ(frames[2]["notes"][48], 3);
    // 49 is C sharp, outside C major, and gets 0; 50 is D, in the scale but not in the chord, and
    // gets -1.
    EXPECT_EQ(first["notes"][49], 0);
    EXPECT_EQ(first["notes"][50], -1);
}

TEST(HarmonyCommand, KeyShiftLandsOnTheChordBoundaryAfterTheRequest) {
    // Asked for before the last frame of the first chord: the next chord is in G.
    auto early = harmony({"--station", "warm-analog", "--frames", "76", "--key-index", "0", "--shift-at", "74"});
    ASSERT_EQ(early.size(), 76u);
    EXPECT_EQ(early[74]["summary"], "C major");
    EXPECT_EQ(early[75]["summary"], "G major");
    EXPECT_EQ(early[75]["note_strength"], 1.224);
    // Asked for at the first frame of the second chord: it waits for that chord to end.
    auto late = harmony({"--station", "warm-analog", "--frames", "151", "--key-index", "0", "--shift-at", "75,76"});
    EXPECT_EQ(late[149]["summary"], "C major");
    EXPECT_EQ(late[150]["summary"], "G major");
    EXPECT_EQ(late[149]["note_strength"], 1.8);
}

TEST(HarmonyCommand, StationSwitchWaitsForTheChordEnd) {
    auto frames = harmony({"--station", "warm-analog", "--frames", "76", "--key-index", "3", "--switch-at", "30:jazz"});
    EXPECT_EQ(frames[29]["note_strength"], 1.8);
    // The strength drops at once, to 0.68 of 1.8, and stays down for 25 frames, 30 to 54, while
    // key and mode wait for the chord to end at 75.
    EXPECT_EQ(frames[30]["note_strength"], 1.224);
    EXPECT_EQ(frames[54]["note_strength"], 1.224);
    EXPECT_EQ(frames[55]["note_strength"], 1.8);
    EXPECT_EQ(frames[74]["summary"], "A major");
    EXPECT_EQ(frames[75]["summary"], "A Dorian");
    EXPECT_EQ(frames[75]["note_strength"], 1.02);
    // 64 frames at 25 a second.
    EXPECT_EQ(frames[75]["chord_seconds"], 2.56);
}

TEST(HarmonyCommand, WarmthAndPaceChangesFromAFrameOn) {
    // Warm music moves classical from C major to its relative minor after two phrases.
    auto frames = harmony({"--station", "classical", "--frames", "601", "--key-index", "0", "--warmth-at", "1:0.9"});
    EXPECT_EQ(frames[599]["summary"], "C major");
    EXPECT_EQ(frames[600]["summary"], "A minor");

    auto paced = harmony({"--station", "warm-analog", "--frames", "6", "--pace", "1", "--pace-at", "5:0"});
    // 2.04 s is 51 frames and 4.36 s is 109. The reported length changes on frame 5 itself, in the
    // middle of a chord.
    EXPECT_EQ(paced[4]["chord_seconds"], 2.04);
    EXPECT_EQ(paced[5]["chord_seconds"], 4.36);
}

TEST(HarmonyCommand, RejectsBadUsage) {
    const std::vector<std::vector<std::string>> cases{
        {"harmony", "--frames", "3"},
        {"harmony", "--station", "jazz"},
        {"harmony", "--station", "jazz", "--frames", "-1"},
        {"harmony", "--station", "jazz", "--frames", "3", "--key-index", "7"},
        {"harmony", "--station", "jazz", "--frames", "3", "--switch-at", "5"},
        {"harmony", "--station", "jazz", "--frames", "3", "--switch-at", "1:a,1:b"},
        {"harmony", "--station", "jazz", "--frames", "3", "--shift-at", "x"},
        {"harmony", "--station", "jazz", "--frames", "3", "--pace-at", "2:fast"},
        {"harmony", "--station", "jazz", "--frames", "3", "--pace", "nan"},
        {"harmony", "--station", "jazz", "--frames", "3", "--tempo", "1"},
        {"pace", "--energy", "0.5"},
        {"pace", "--weights", "energy"},
    };
    for (const auto& args : cases) {
        auto result = runOrvane(args);
        EXPECT_EQ(result.status, 2) << args.back();
        // With exceptions off, bad JSON gives a discarded value that contains nothing, so the next
        // check fails and shows the raw output.
        json out = json::parse(result.out, nullptr, false);
        ASSERT_TRUE(out.contains("error")) << result.out;
        EXPECT_EQ(out["error"]["domain"], "Usage") << result.out;
        EXPECT_FALSE(out["error"]["description"].get<std::string>().empty());
    }
}

TEST(PaceCommand, DerivesPaceFromTheMix) {
    struct Case {
        std::vector<std::string> args;
        double pace;
    };
    // The first two cases differ only in --auto: without it an energy of 0 leaves the pace at 1.0.
    const std::vector<Case> cases{
        {{"--weights", "energy=1", "--energy", "0", "--auto"}, 0.7},
        {{"--weights", "energy=1", "--energy", "0"}, 1.0},
        {{"--weights", ""}, 0.5},
        {{"--weights", "focus=1,late_night=1"}, 0.15},
    };
    for (const Case& tc : cases) {
        std::vector<std::string> args{"pace"};
        args.insert(args.end(), tc.args.begin(), tc.args.end());
        auto result = runOrvane(args);
        ASSERT_EQ(result.status, 0) << result.out;
        EXPECT_NEAR(json::parse(result.out)["pace"].get<double>(), tc.pace, 1e-12) << result.out;
    }
}

TEST(BenchHarmonyCommand, ReportsTimePerFrame) {
    auto result = runOrvane({"bench", "harmony", "--frames", "2000"});
    ASSERT_EQ(result.status, 0) << result.out;
    json out = json::parse(result.out);
    EXPECT_EQ(out["frames"], 2000);
    // Only the sign is checked, so the result does not depend on the machine's speed.
    EXPECT_GT(out["ns_per_frame"].get<double>(), 0);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// A station file's own harmony: Deep Focus asks for Lydian when warm, chords of 110 frames
// and held chord tones, where the built-in table would give Dorian, 75 frames and struck tones.
TEST(HarmonyCommand, AStationFilesHarmonyIsPlayed) {
    auto frames = harmony({"--station", "deep-focus", "--frames", "1", "--key-index", "0", "--warmth", "0.7"});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["summary"], "C Lydian");
    EXPECT_EQ(frames[0]["chord_seconds"], 4.4);
    // Held from the very first frame, where warm-analog's first frame has 2.
    EXPECT_EQ(frames[0]["notes"][48], 3);
    // An id without a file keeps the built-in profile.
    auto builtIn = harmony({"--station", "deep-focus-copy", "--frames", "1", "--key-index", "0", "--warmth", "0.7"});
    EXPECT_EQ(builtIn[0]["summary"], "C Dorian");
    EXPECT_EQ(builtIn[0]["chord_seconds"], 3.0);
}

}  // namespace
}  // namespace orvane
