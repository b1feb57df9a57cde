/*
 * Runs the output engine into a WAV file and checks the bytes that land there. Audio goes into the
 * engine's ring, the sink pulls it from there into the file, and a strict little reader parses the
 * result once the engine has stopped. With its default pacing the sink waits when the ring is dry
 * or the output is silenced, and the stream ends after finishStream; with free-running pacing it
 * writes silence and goes on until stopped. Waits have deadlines, so a stuck sink fails a test
 * instead of hanging it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Audio/AudioOutputEngine.h"
#include "Audio/WavFileSink.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

// Copying the bytes avoids a misaligned read, as offsets such as 46 and 54 are not multiples of 4.
// The caller must make sure that four bytes exist at the offset.
uint32_t le32(const std::string& bytes, std::size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
uint16_t le16(const std::string& bytes, std::size_t at) {
    uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
}

struct Wav {
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    std::vector<float> samples;
};

// A small reader for the float WAV files the sink writes (fixed chunk order).
Wav readWav(const std::filesystem::path& path) {
    // The fixed offsets follow from the chunk sizes: 12 bytes of RIFF header, 8 + 18 for the
    // format chunk up to 38, 8 + 4 for the fact chunk up to 50, then 8 of data header, so samples
    // start at 58.
    const std::string bytes = test::readFile(path);
    Wav wav;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own field and the tag before it, 8 bytes together.
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    wav.format = le16(bytes, 20);
    wav.channels = le16(bytes, 22);
    wav.rate = le32(bytes, 24);
    wav.bits = le16(bytes, 34);
    EXPECT_EQ(bytes.substr(38, 4), "fact");
    EXPECT_EQ(bytes.substr(50, 4), "data");
    const uint32_t dataBytes = le32(bytes, 54);
    EXPECT_EQ(dataBytes, bytes.size() - 58);
    // The fact chunk counts frames, and a stereo float frame takes 2 * 4 = 8 bytes.
    EXPECT_EQ(le32(bytes, 46), dataBytes / 8);
    wav.samples.resize(dataBytes / 4);
    std::memcpy(wav.samples.data(), bytes.data() + 58, dataBytes);
    return wav;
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
    // The pieces add up to 120,000 frames, which is 2.5 s at 48 kHz and fits the 20 s ring even if
    // the sink has read nothing yet.
    for (std::size_t piece : {48'000u, 1'234u, 30'000u, 40'766u}) {
        std::vector<float> chunk = noise(2 * piece, static_cast<unsigned>(piece));
        engine.ring().write(chunk);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Must come after the last write: it tells the engine that no more audio follows, which lets
    // the sink end instead of waiting on an empty ring.
    engine.finishStream();
    ASSERT_TRUE(engine.waitUntilFinished(std::chrono::seconds(30)));
    // The ring runs dry during the pauses, so a total of 0 shows that the sink waited for audio
    // instead of reading silence.
    EXPECT_EQ(engine.underrunFrames(), 0);
    engine.stop();

    const Wav wav = readWav(path);
    EXPECT_EQ(wav.format, 3);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 48'000u);
    EXPECT_EQ(wav.bits, 32);
    ASSERT_EQ(wav.samples.size(), expected.size());
    // Exact equality is intended: at full volume the samples must pass through the engine
    // unchanged.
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
        // Taken before the sink moves into the engine, which then owns it; use the reference only
        // while the engine lives.
        WavFileSink& file = *sink;
        AudioOutputEngine engine(20.0, c.duckGain, std::move(sink));
        engine.start();
        // Silenced before any audio is queued, so only the fade can reach the file until the
        // output is restored.
        c.silence(engine);
        engine.ring().write(std::vector<float>(2 * 96'000, 0.5f));

        // The fade to silence is written, then the sink idles instead of writing silence.
        const std::size_t whileSilenced = steadyFramesWritten(file);
        // Two blocks are the most the fade may take, a small part of the 96,000 frames queued.
        EXPECT_LE(whileSilenced, 2 * WavFileSink::kBlockFrames);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(file.framesWritten(), whileSilenced);

        // Restored, the rest of the queued audio follows and the stream ends.
        c.restore(engine);
        engine.finishStream();
        ASSERT_TRUE(engine.waitUntilFinished(std::chrono::seconds(30)));
        engine.stop();
        const Wav wav = readWav(dir / "silenced.wav");
        // The length is checked as a range: at most two blocks more than was queued, and at least
        // 90,000 of the 96,000 frames.
        EXPECT_LT(wav.samples.size(), 2u * (96'000 + 2 * WavFileSink::kBlockFrames));
        EXPECT_GE(wav.samples.size(), 2u * 90'000);
    }
}

TEST(WavFileSink, WholeFileHasTheSameFormat) {
    test::TempDir dir;
    const std::vector<float> samples = noise(2 * 1'000, 7);
    WavFileSink::writeFile(dir / "whole.wav", samples);
    const Wav wav = readWav(dir / "whole.wav");
    EXPECT_EQ(wav.format, 3);
    EXPECT_EQ(wav.rate, 48'000u);
    EXPECT_EQ(wav.samples, samples);
    // A missing parent folder is not created; the write throws.
    EXPECT_THROW(WavFileSink::writeFile(dir / "missing/folder.wav", samples), Error);
}

TEST(WavFileSink, FreeRunningPullsSilenceWhenDry) {
    test::TempDir dir;
    auto sink = std::make_unique<WavFileSink>(dir / "free.wav", WavFileSink::Pacing::freeRunning);
    WavFileSink& file = *sink;
    AudioOutputEngine engine(1.0, 0.12f, std::move(sink));
    // Queued before the start, so the file opens with these 100 frames.
    engine.ring().write(std::vector<float>(2 * 100, 0.25f));
    engine.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (file.framesWritten() < 48'000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A timeout of 0 only asks for the current state.
    EXPECT_FALSE(engine.waitUntilFinished(std::chrono::milliseconds(0)));  // never ends by itself
    engine.stop();
    const Wav wav = readWav(dir / "free.wav");
    ASSERT_GE(wav.samples.size(), 2u * 48'000);
    EXPECT_EQ(wav.samples[0], 0.25f);
    // Index 200 is the left sample of frame 100, the first one after the queued audio.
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
