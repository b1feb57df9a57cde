// The engine's stop for quitting: the fade is heard to its end, a silent output stops at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Audio/NullSink.h"
#include "Audio/WavFileSink.h"
#include "Support/SoundFiles.h"
#include "EngineFixture.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

std::vector<float> wavSamples(const std::filesystem::path& file) { return readSoundFile(file).samples; }

float peak(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    float p = 0;
    for (std::size_t i = from; i < to; ++i) p = std::max(p, std::fabs(samples[i]));
    return p;
}

class EngineFadeOut : public ::testing::Test {
protected:
    void SetUp() override { EngineProbe::shared().reset(); }
    EngineFixture fixture;
};

// A file sink writes whatever is generated at once: the session has to go on long enough
// for the fade to have audio to glide over, and the file then ends in silence.
TEST_F(EngineFadeOut, AFileThatKeptUpWithGenerationEndsInAFadeToSilence) {
    const std::filesystem::path wav = fixture.root() / "out.wav";
    auto engine =
        fixture.makeEngine("alpha", std::make_unique<WavFileSink>(wav, WavFileSink::Pacing::waitForAudio));
    ProbeModel model = fixture.probe({{"step_ms", "2"}});
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    ASSERT_TRUE(waitUntil([&] { return engine->generationStats().chunks >= 2; }));
    ASSERT_TRUE(waitUntil([&] { return engine->output().ring().filled() == 0; }));  // all written

    EXPECT_TRUE(engine->fadeOutAndStop(20s));
    EXPECT_FALSE(engine->output().isRunning());
    EXPECT_FALSE(engine->isSessionActive());
    const std::vector<float> samples = wavSamples(wav);
    ASSERT_GT(samples.size(), 2u * 96'000);
    const float before = peak(samples, samples.size() - 2 * 96'000, samples.size() - 2 * 24'000);
    const float tail = peak(samples, samples.size() - 2 * 480, samples.size());  // the last 10 ms
    EXPECT_GT(before, 0.01f);
    EXPECT_LT(tail, before * 1e-3f) << "last 10 ms at " << tail << " against " << before;
}

// A paused or muted output has stopped asking for audio: nothing is left to wait for, and
// the stop reports the fade as done rather than running out its time.
TEST_F(EngineFadeOut, APausedOrMutedEngineStopsWithoutWaiting) {
    for (const bool paused : {true, false}) {
        SCOPED_TRACE(paused ? "paused" : "muted");
        auto engine = fixture.makeEngine("alpha", std::make_unique<NullSink>());
        ProbeModel model = fixture.probe();
        engine->start(MoodModelID::small, model.mlxfn, model.state);
        ASSERT_TRUE(waitUntil([&] { return engine->snapshot().ready && engine->generationStats().chunks >= 1; }));
        if (paused) {
            engine->setPaused(true);
        } else {
            engine->output().setVolume(0.0f);
        }
        ASSERT_TRUE(waitUntil([&] { return engine->output().isSilent(); }));
        EXPECT_TRUE(engine->fadeOutAndStop(20s));
        EXPECT_FALSE(engine->output().isRunning());
        EXPECT_FALSE(engine->isSessionActive());
        EXPECT_FALSE(engine->snapshot().ready);
    }
}

}  // namespace
}  // namespace orvane::test
