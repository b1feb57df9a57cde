/*
 * Runs the program's "condition" and "mic" commands as a user would and checks exit status, JSON
 * output and written files. The conditioning test repeats the work in-process with
 * AudioConditioner and expects identical samples. The microphone tests point PULSE_SERVER at a
 * missing socket or at a daemon of their own, so the desktop's sound server does not affect the
 * answer. Each test keeps its files in its own temporary folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "Audio/AudioConditioner.h"
#include "Support/PulseDaemon.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

using nlohmann::json;

std::string floatsToBytes(const std::vector<float>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
}

// Bytes beyond the last whole float are dropped by the division. Copying with memcpy avoids
// reading floats through a char buffer that may not be aligned for them.
std::vector<float> bytesToFloats(const std::string& bytes) {
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

TEST(ConditionCommand, MatchesTheConditionerChunkByChunk) {
    test::TempDir dir;
    // Stereo, interleaved: 25,000 frames of two floats, with a different tone on each side so that
    // swapped channels would show.
    std::vector<float> input(2 * 25'000);
    for (std::size_t i = 0; i < 25'000; ++i) {
        input[2 * i] = static_cast<float>(0.05 * std::sin(0.03 * static_cast<double>(i)));
        input[2 * i + 1] = static_cast<float>(0.04 * std::sin(0.05 * static_cast<double>(i)));
    }
    test::writeFile(dir / "in.raw", floatsToBytes(input));
    auto result = test::runOrvane({"condition", "--pace", "0.7", "--chunk-frames", "10000", "--sample-rate", "44100",
                                   (dir / "in.raw").string(), (dir / "out.raw").string()});
    ASSERT_EQ(result.status, 0) << result.out;

    // Three chunks (10,000 + 10,000 + 5,000 frames) with the state carried.
    AudioConditioner reference;
    std::vector<float> expected = input;
    // Counts floats, not frames: 20,000 floats are the 10,000 frames of --chunk-frames. Starts are
    // 0, 20,000 and 40,000, and the last chunk has 10,000 floats. The boundaries must match the
    // command's, because the samples are compared exactly.
    for (std::size_t start = 0; start < expected.size(); start += 20'000) {
        const std::size_t n = std::min<std::size_t>(20'000, expected.size() - start);
        reference.processInPlace(std::span<float>(expected.data() + start, n), 44'100, 0.7);
    }
    const json out = json::parse(result.out);
    EXPECT_EQ(out["chunks"], 3);
    EXPECT_DOUBLE_EQ(out["gain_db"].get<double>(), reference.gainDB());
    // Makes sure the gain really moved; otherwise the comparison could pass with levelling that
    // did nothing.
    EXPECT_GT(reference.gainDB(), 0.5);
    EXPECT_EQ(bytesToFloats(test::readFile(dir / "out.raw")), expected);
}

TEST(ConditionCommand, RejectsBadInput) {
    test::TempDir dir;
    // Twelve bytes are three floats, one and a half stereo frames, so the input ends mid-frame.
    // The sixteen bytes below are two whole frames.
    test::writeFile(dir / "partial.raw", std::string(12, '\0'));
    test::writeFile(dir / "ok.raw", std::string(16, '\0'));
    const std::string ok = (dir / "ok.raw").string(), out = (dir / "out.raw").string();
    struct Case { std::vector<std::string> args; const char* domain; };
    for (const Case& c : std::vector<Case>{
             {{"condition", "--pace", "0.5", (dir / "partial.raw").string(), out}, "Usage"},
             {{"condition", ok, out}, "Usage"},
             {{"condition", "--pace", "x", ok, out}, "Usage"},
             {{"condition", "--pace", "0.5", "--chunk-frames", "0", ok, out}, "Usage"},
             {{"condition", "--pace", "0.5", "--sample-rate", "-1", ok, out}, "Usage"},
             {{"condition", "--pace", "0.5", ok, ok}, "Usage"},
             {{"condition", "--pace", "0.5", (dir / "missing.raw").string(), out}, "FileSystem"}}) {
        auto result = test::runOrvane(c.args);
        // Usage errors exit with 2, others with 1. The second-to-last argument is the input path
        // in every case, and labels a failure.
        EXPECT_EQ(result.status, std::string(c.domain) == "Usage" ? 2 : 1) << c.args[c.args.size() - 2];
        EXPECT_EQ(json::parse(result.out)["error"]["domain"], c.domain) << result.out;
    }
    EXPECT_EQ(test::readFile(dir / "ok.raw"), std::string(16, '\0'));  // never overwritten
}

TEST(MicCommand, AnswersFalseWithoutAServer) {
    test::TempDir dir;
    auto result = test::runOrvane({"mic"}, {"PULSE_SERVER=unix:" + (dir / "none").string()});
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(json::parse(result.out), json({{"active", false}}));
}

TEST(MicCommand, AnswersTrueWhileSomethingRecords) {
    ASSERT_TRUE(test::PulseDaemon::available()) << "pulseaudio is not installed (scripts/packages.txt lists it)";
    test::PulseDaemon daemon;
    test::TempDir dir;
    const std::vector<std::string> env = {"PULSE_SERVER=" + daemon.serverAddress()};
    const pid_t recorder = daemon.startClient(
        {"parecord", std::string("--device=") + test::PulseDaemon::kSource, (dir / "mic.wav").string()});
    bool active = false;
    // The recorder needs time to connect, so the command is run again, up to 100 times, until it
    // reports true.
    for (int attempt = 0; attempt < 100 && !active; ++attempt) {
        active = json::parse(test::runOrvane({"mic"}, env).out)["active"].get<bool>();
    }
    // EXPECT, not ASSERT, lets the test go on to stop the recorder even when this fails.
    EXPECT_TRUE(active);
    daemon.stopClient(recorder);
}

}  // namespace
}  // namespace orvane
