#include <sndfile.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Audio/AudioOutputEngine.h"
#include "Audio/WavFileSink.h"
#include "Support/SoundFiles.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

// The file as libsndfile reads it, checked to be the sink's format: 48 kHz stereo float WAV
// (WAVE_FORMAT_EXTENSIBLE, which lets it grow into RF64).
test::SoundFile readWav(const std::filesystem::path& path) {
    test::SoundFile sound = test::readSoundFile(path);
    EXPECT_EQ(sound.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT) << path;
    EXPECT_EQ(sound.channels, 2);
    EXPECT_EQ(sound.sampleRate, 48'000);
    return sound;
}

// The size counts single floats, so callers double their frame count. A fixed seed makes each run
// produce the same samples.
std::vector<float> noise(std::size_t floats, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.8f, 0.8f);
    std::vector<float> out(floats);
    for (float& v : out) v = dist(rng);
    return out;
}

TEST(WavFileSink, OfflineRenderWritesExactlyTheQueuedAudio) {
    test::TempDir dir;
    const auto path = dir / "out.wav";
    AudioOutputEngine engine(20.0, 0.12f, std::make_unique<WavFileSink>(path));
    engine.start();

    // A producer slower than the sink: 2.5 s in pieces of odd sizes, with pauses between.
    std::vector<float> expected;
    for (std::size_t piece : {48'000u, 1'234u, 30'000u, 40'766u}) {
        std::vector<float> chunk = noise(2 * piece, static_cast<unsigned>(piece));
        engine.ring().write(chunk);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    engine.finishStream();
    ASSERT_TRUE(engine.waitUntilFinished(std::chrono::seconds(30)));
    EXPECT_EQ(engine.underrunFrames(), 0);
    engine.stop();

    const test::SoundFile wav = readWav(path);
    ASSERT_EQ(wav.samples.size(), expected.size());
    EXPECT_EQ(wav.samples, expected);
}

// The sink's frame count once it has written something and then stayed put for a while;
// waits on what the sink did rather than on a fixed time, which a busy machine can outlast.
std::size_t steadyFramesWritten(const WavFileSink& file) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(20);
    std::size_t last = file.framesWritten();
    auto since = steady_clock::now();
    while (steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
        const std::size_t now = file.framesWritten();
        // Any progress restarts the 300 ms quiet period. A count still at 0 never passes as
        // steady, so a sink that is slow to start is not taken for one that has stopped. At the
        // deadline the latest count is returned as it is.
        if (now != last) {
            last = now;
            since = steady_clock::now();
        } else if (now > 0 && steady_clock::now() - since >= milliseconds(300)) {
            break;
        }
    }
    return last;
}

TEST(WavFileSink, SilencedOfflineRenderWritesTheFadeThenWaits) {
    // Pause, volume 0 and a duck to a gain of 0 all silence the output the same way.
    struct Case { const char* name; float duckGain; void (*silence)(AudioOutputEngine&); void (*restore)(AudioOutputEngine&); };
    for (const Case& c : {Case{"paused", 0.12f, [](AudioOutputEngine& e) { e.setPaused(true); },
                               [](AudioOutputEngine& e) { e.setPaused(false); }},
                          Case{"volume 0", 0.12f, [](AudioOutputEngine& e) { e.setVolume(0.0f); },
                               [](AudioOutputEngine& e) { e.setVolume(1.0f); }},
                          Case{"ducked to 0", 0.0f, [](AudioOutputEngine& e) { e.setDucked(true); },
                               [](AudioOutputEngine& e) { e.setDucked(false); }}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto sink = std::make_unique<WavFileSink>(dir / "silenced.wav");
        WavFileSink& file = *sink;
        AudioOutputEngine engine(20.0, c.duckGain, std::move(sink));
        engine.start();
        c.silence(engine);
        engine.ring().write(std::vector<float>(2 * 96'000, 0.5f));

        // The fade to silence is written, then the sink idles instead of writing silence.
        const std::size_t whileSilenced = steadyFramesWritten(file);
        EXPECT_LE(whileSilenced, 2 * WavFileSink::kBlockFrames);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(file.framesWritten(), whileSilenced);

        // Restored, the rest of the queued audio follows and the stream ends.
        c.restore(engine);
        engine.finishStream();
        ASSERT_TRUE(engine.waitUntilFinished(std::chrono::seconds(30)));
        engine.stop();
        const test::SoundFile wav = readWav(dir / "silenced.wav");
        EXPECT_LT(wav.samples.size(), 2u * (96'000 + 2 * WavFileSink::kBlockFrames));
        EXPECT_GE(wav.samples.size(), 2u * 90'000);
    }
}

TEST(WavFileSink, WholeFileHasTheSameFormat) {
    test::TempDir dir;
    const std::vector<float> samples = noise(2 * 1'000, 7);
    WavFileSink::writeFile(dir / "whole.wav", samples);
    const test::SoundFile wav = readWav(dir / "whole.wav");
    EXPECT_EQ(wav.samples, samples);
    EXPECT_THROW(WavFileSink::writeFile(dir / "missing/folder.wav", samples), Error);
}

// A name ending in .flac gives FLAC: 24-bit, so within half a step of 2^-23 of the floats,
// and full scale is clipped instead of wrapping around.
TEST(WavFileSink, FlacForAFlacName) {
    test::TempDir dir;
    std::vector<float> samples = noise(2 * 48'000, 11);
    samples[0] = 1.5f;
    samples[1] = -1.5f;
    for (const char* name : {"whole.flac", "WHOLE.FLAC"}) {
        SCOPED_TRACE(name);
        WavFileSink::writeFile(dir / name, samples);
        const test::SoundFile flac = test::readSoundFile(dir / name);
        EXPECT_EQ(flac.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        EXPECT_EQ(flac.sampleRate, 48'000);
        ASSERT_EQ(flac.samples.size(), samples.size());
        EXPECT_NEAR(flac.samples[0], 1.0f, 1e-6);
        EXPECT_NEAR(flac.samples[1], -1.0f, 1e-6);
        for (std::size_t i = 2; i < samples.size(); ++i) ASSERT_NEAR(flac.samples[i], samples[i], 1.0 / (1 << 23)) << i;
    }

    // The streaming sink picks the same container from the name.
    AudioOutputEngine engine(20.0, 0.12f, std::make_unique<WavFileSink>(dir / "stream.flac"));
    engine.start();
    engine.ring().write(std::vector<float>(samples.begin() + 2, samples.end()));
    engine.finishStream();
    ASSERT_TRUE(engine.waitUntilFinished(std::chrono::seconds(30)));
    engine.stop();
    const test::SoundFile streamed = test::readSoundFile(dir / "stream.flac");
    EXPECT_EQ(streamed.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ(streamed.samples.size(), samples.size() - 2);
}

// Past the 4 GB of plain WAV the file turns into RF64 and keeps every frame. Writes 4.3 GB,
// so it is not part of the suite: run it with --gtest_also_run_disabled_tests.
TEST(WavFileSink, DISABLED_PastFourGigabytesTheFileBecomesRF64) {
    test::TempDir dir;
    auto sink = std::make_unique<WavFileSink>(dir / "long.wav", WavFileSink::Pacing::freeRunning);
    WavFileSink& file = *sink;
    AudioOutputEngine engine(1.0, 0.12f, std::move(sink));
    engine.start();
    const std::size_t beyond = (std::size_t(1) << 32) / 8 + 48'000 * 60;  // a minute past 4 GB
    while (file.framesWritten() < beyond) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    engine.stop();
    SF_INFO info{};
    SNDFILE* read = sf_open((dir / "long.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(read, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
    EXPECT_EQ(static_cast<std::size_t>(info.frames), file.framesWritten());
    sf_close(read);
}

TEST(WavFileSink, FreeRunningPullsSilenceWhenDry) {
    test::TempDir dir;
    auto sink = std::make_unique<WavFileSink>(dir / "free.wav", WavFileSink::Pacing::freeRunning);
    WavFileSink& file = *sink;
    AudioOutputEngine engine(1.0, 0.12f, std::move(sink));
    engine.ring().write(std::vector<float>(2 * 100, 0.25f));
    engine.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (file.framesWritten() < 48'000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(engine.waitUntilFinished(std::chrono::milliseconds(0)));  // never ends by itself
    engine.stop();
    const test::SoundFile wav = readWav(dir / "free.wav");
    ASSERT_GE(wav.samples.size(), 2u * 48'000);
    EXPECT_EQ(wav.samples[0], 0.25f);
    EXPECT_EQ(wav.samples[2 * 100], 0.0f);
}

TEST(WavFileSink, UnwritableFileFailsTheStart) {
    test::TempDir dir;
    // Building the sink on a bad path must not throw, as this line is outside the try block; the
    // failure has to surface in start.
    AudioOutputEngine engine(1.0, 0.12f, std::make_unique<WavFileSink>(dir / "missing" / "out.wav"));
    try {
        engine.start();
        FAIL() << "start succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "AudioOutputEngine");
        EXPECT_NE(e.description().find("out.wav"), std::string::npos);
    }
    EXPECT_FALSE(engine.isRunning());
}

}  // namespace
}  // namespace orvane
