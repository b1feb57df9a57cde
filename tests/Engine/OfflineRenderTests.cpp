// The offline rendering loop shared by render and model render.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Audio/WavFileSink.h"
#include "Support/SoundFiles.h"
#include "EngineFixture.h"
#include "Engine/OfflineRender.h"
#include "Shell/Error.h"

namespace orvane::test {
namespace {

// Samples are counted singly across both channels, so one second at 48 kHz is 96,000 of them.
constexpr std::size_t kSamplesPerSecond = 48'000 * 2;

class OfflineRenderTest : public ::testing::Test {
protected:
    void SetUp() override { EngineProbe::shared().reset(); }

    std::unique_ptr<NativeAudioEngine> fileEngine(const std::filesystem::path& wav) const {
        return fixture.makeEngine("alpha", std::make_unique<WavFileSink>(wav, WavFileSink::Pacing::waitForAudio));
    }

    EngineFixture fixture;
};

// The limit and the length asked for agree at 3, and the file must hold exactly 288,000 samples,
// with neither padding nor a cut at the end.
TEST_F(OfflineRenderTest, WritesExactlyTheSecondsAskedForAndStopsTheEngine) {
    const std::filesystem::path wav = fixture.root() / "out.wav";
    auto engine = fileEngine(wav);
    engine->setGenerationLimit(3);
    ProbeModel model = fixture.probe();
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    std::uint64_t lastSeen = 0;
    // The callback receives the chunk count and decides whether to break off: true interrupts. It
    // also does the waiting between two polls, so a callback that returned at once would make the
    // loop spin.
    const OfflineRender::Result r = OfflineRender::run(*engine, 3, [&](std::uint64_t chunks) {
        lastSeen = chunks;
        std::this_thread::sleep_for(OfflineRender::pollInterval);
        return false;
    });
    EXPECT_FALSE(r.interrupted);
    EXPECT_EQ(r.stats.chunks, 3u);
    EXPECT_LE(lastSeen, 3u);
    EXPECT_FALSE(r.status.error);
    EXPECT_FALSE(engine->output().isRunning());
    EXPECT_EQ(readSoundFile(wav).samples.size(), 3 * kSamplesPerSecond);
}

// Asks for 30 s and breaks off after the first chunk. Another chunk may finish before the engine
// stops, so the checks give lower bounds only.
TEST_F(OfflineRenderTest, AnInterruptionKeepsWhatWasRendered) {
    const std::filesystem::path wav = fixture.root() / "out.wav";
    auto engine = fileEngine(wav);
    engine->setGenerationLimit(30);
    ProbeModel model = fixture.probe({{"step_ms", "4"}});  // a tenth of a second per chunk
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    const OfflineRender::Result r = OfflineRender::run(*engine, 30, [](std::uint64_t chunks) {
        std::this_thread::sleep_for(OfflineRender::pollInterval);
        return chunks >= 1;
    });
    EXPECT_TRUE(r.interrupted);
    EXPECT_GE(r.stats.chunks, 1u);
    const SoundFile kept = readSoundFile(wav);
    EXPECT_EQ(kept.channels, 2);
    EXPECT_GE(kept.samples.size(), kSamplesPerSecond);
}

// Step 8 lies in the first chunk, so no second of audio is ever completed. The run has to turn the
// status error into an exception instead of waiting for chunks that will not come.
TEST_F(OfflineRenderTest, AFailingSessionThrowsTheEnginesErrorAndStops) {
    auto engine = fileEngine(fixture.root() / "out.wav");
    ProbeModel model = fixture.probe({{"fail_at", "8"}});
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    try {
        OfflineRender::run(*engine, 5, [](std::uint64_t) {
            std::this_thread::sleep_for(OfflineRender::pollInterval);
            return false;
        });
        FAIL() << "the render did not fail";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "NativeAudioEngine");
        EXPECT_NE(e.description().find("probe failed at step 8"), std::string::npos) << e.description();
    }
    // The output must be stopped on the way out through the exception too, not only after a normal
    // return.
    EXPECT_FALSE(engine->output().isRunning());
}

}  // namespace
}  // namespace orvane::test
