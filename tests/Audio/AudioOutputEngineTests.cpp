#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "Audio/AudioOutputEngine.h"
#include "Audio/CueChime.h"
#include "Audio/NullSink.h"

// Counts the allocations each thread makes, so a test can prove the render path makes none.
namespace {
// Per thread, so that what a producer thread allocates does not count against the thread that
// renders.
thread_local std::size_t allocationsOnThisThread = 0;
}  // namespace

// Replaces the global operator for the whole test program; the default new[] forwards here, so
// arrays are counted too. Allocations with extended alignment use another overload and are not
// counted. malloc(0) may return null, which would look like a failure, hence the request for at
// least one byte.
void* operator new(std::size_t size) {
    ++allocationsOnThisThread;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Memory from the replaced new comes from malloc, so both the plain and the sized delete must hand
// it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace orvane {
namespace {

constexpr double kRate = 48'000;

bool waitForCondition(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<float> constantFrames(std::size_t frames, float value) { return std::vector<float>(2 * frames, value); }

// Frame k holds k + 1 in both channels: the position in the stream can be read back.
std::vector<float> countingFrames(std::size_t frames) {
    // Float holds whole numbers exactly up to 16,777,216, so the counts used here, at most 96,000,
    // read back without rounding.
    std::vector<float> out(2 * frames);
    for (std::size_t k = 0; k < frames; ++k) out[2 * k] = out[2 * k + 1] = static_cast<float>(k + 1);
    return out;
}

// The fixed seed makes the same noise on each run, so a failure can be repeated.
std::vector<float> noiseFrames(std::size_t frames, float amplitude, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(2 * frames);
    for (float& v : out) v = dist(rng);
    return out;
}

// Drives the render callback as a sink would, collecting the left channel.
struct Renderer {
    AudioOutputEngine& engine;
    // Room for 48,000 frames per channel, which is the largest block that run may be given.
    std::vector<float> left = std::vector<float>(48'000), right = std::vector<float>(48'000);
    std::vector<float> played = {};

    void run(std::size_t frames, std::size_t block = 480) {
        // The last block is cut to what is left: 4,800 frames in blocks of 512 make nine full
        // blocks and one of 192. Samples add up in played across calls until a test clears it.
        for (std::size_t done = 0; done < frames; done += block) {
            const std::size_t n = std::min(block, frames - done);
            float* buffers[2] = {left.data(), right.data()};
            engine.render(buffers, 2, n);
            played.insert(played.end(), left.begin(), left.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
};

TEST(AudioOutputEngine, FullVolumePassesSamplesThroughUnchanged) {
    AudioOutputEngine engine(2.0, 0.12f);
    const std::vector<float> input = noiseFrames(4'800, 0.9f);
    engine.ring().write(input);
    std::vector<float> left(4'800), right(4'800);
    float* buffers[2] = {left.data(), right.data()};
    engine.render(buffers, 2, 4'800);
    // Compared exactly, not within a tolerance: at full volume the gain must leave each sample bit
    // for bit as it was written.
    for (std::size_t i = 0; i < 4'800; ++i) {
        ASSERT_EQ(left[i], input[2 * i]);
        ASSERT_EQ(right[i], input[2 * i + 1]);
    }
}

TEST(AudioOutputEngine, DuckAndVolumeGlideWithATenthOfASecondTimeConstant) {
    // g(n) = target + (start − target)·e^(−n/4800): after 4,800 samples 0.12 + 0.88/e ≈ 0.4437.
    struct Case { float volume; bool ducked; float expectedAfter4800; float settled; };
    // Volume and duck multiply: 0.5 × 0.12 settles at 0.06, and one time constant after the start
    // at 1 the gain is 0.06 + 0.94/e ≈ 0.406.
    for (const Case& c : {Case{1.0f, true, 0.12f + 0.88f / std::numbers::e_v<float>, 0.12f},
                          Case{0.5f, false, 0.5f + 0.5f / std::numbers::e_v<float>, 0.5f},
                          Case{0.5f, true, 0.06f + 0.94f / std::numbers::e_v<float>, 0.06f}}) {
        AudioOutputEngine engine(2.0, 0.12f);
        engine.ring().write(constantFrames(48'000, 1.0f));
        engine.setVolume(c.volume);
        engine.setDucked(c.ducked);
        Renderer r{engine};
        r.run(4'800, 512);
        EXPECT_NEAR(r.played.back(), c.expectedAfter4800, 1e-3) << c.volume << " " << c.ducked;
        // Ten time constants in total leave at most 0.94 × e^(−10) ≈ 0.00004 of the way, inside
        // the tolerance of 1e-4.
        r.run(48'000 - 4'800, 512);
        EXPECT_NEAR(r.played.back(), c.settled, 1e-4);
    }
}

TEST(AudioOutputEngine, GainReturnsExactlyToUnityAfterADuck) {
    AudioOutputEngine engine(3.0, 0.12f);
    engine.ring().write(constantFrames(48'000, 1.0f));
    engine.setDucked(true);
    Renderer r{engine};
    // Plays exactly the 48,000 constant frames, so the ring is empty and the noise written next
    // lines up with index 0 of played after the clear.
    r.run(48'000);
    engine.setDucked(false);
    const std::vector<float> input = noiseFrames(96'000, 0.5f);
    engine.ring().write(input);
    r.played.clear();
    r.run(96'000);
    // 4,800 × ln(0.88 / 1e-4) ≈ 43,600 samples to arrive; from then on nothing is touched.
    for (std::size_t i = 48'000; i < 96'000; ++i) ASSERT_EQ(r.played[i], input[2 * i]) << i;
}

TEST(AudioOutputEngine, VolumeIsLimitedToUnitRangeAndNaNNeverReachesTheGain) {
    struct Case { float set; float kept; };
    for (const Case& c : {Case{0.5f, 0.5f}, Case{1.7f, 1.0f}, Case{-0.3f, 0.0f}, Case{std::nanf(""), 0.0f},
                          Case{HUGE_VALF, 1.0f}, Case{-HUGE_VALF, 0.0f}}) {
        AudioOutputEngine engine(1.0, 0.12f);
        engine.setVolume(c.set);
        EXPECT_EQ(engine.volume(), c.kept) << c.set;
        engine.ring().write(constantFrames(9'600, 0.5f));
        Renderer r{engine};
        r.run(4'800);
        // Raising the volume again would expose a NaN that had entered the gain: a glide builds
        // each value on the last one, so it would never recover. The 9,600 frames written cover
        // both runs.
        engine.setVolume(1.0f);
        r.run(4'800);
        EXPECT_TRUE(std::all_of(r.played.begin(), r.played.end(), [](float v) { return std::isfinite(v); })) << c.set;
        // The input is a constant 0.5, so a larger sample would mean a gain above 1.
        EXPECT_LE(*std::max_element(r.played.begin(), r.played.end()), 0.5f) << c.set;
    }
}

// The constructor applies the limits, so duckGain already returns the kept value; a NaN becomes 0,
// like a NaN volume.
TEST(AudioOutputEngine, DuckGainIsLimitedToUnitRange) {
    EXPECT_EQ(AudioOutputEngine(1.0, 1.7f).duckGain(), 1.0f);
    EXPECT_EQ(AudioOutputEngine(1.0, -0.3f).duckGain(), 0.0f);
    EXPECT_EQ(AudioOutputEngine(1.0, std::nanf("")).duckGain(), 0.0f);
    EXPECT_EQ(AudioOutputEngine(1.0, 0.12f).duckGain(), 0.12f);
}

TEST(AudioOutputEngine, PauseFadesOutInAbout92msThenLeavesTheRingAlone) {
    AudioOutputEngine engine(3.0, 0.12f);
    engine.ring().write(countingFrames(96'000));
    Renderer r{engine};
    r.run(4'800);  // 0.1 s at full volume
    engine.setPaused(true);
    r.played.clear();
    r.run(9'600, 256);

    // 480 × ln(10⁴) ≈ 4,421 samples until the gain is within 1e-4 of zero.
    const auto firstSilent = std::find(r.played.begin(), r.played.end(), 0.0f) - r.played.begin();
    EXPECT_NEAR(static_cast<double>(firstSilent), 4'421, 256);
    EXPECT_TRUE(std::all_of(r.played.begin() + firstSilent, r.played.end(), [](float v) { return v == 0.0f; }));

    const int64_t stoppedAt = engine.ring().readPos();
    EXPECT_LT(stoppedAt, 4'800 + firstSilent + 256);
    // A full second of paused callbacks must neither consume frames nor count as underrun,
    // although silence is played.
    r.run(48'000);
    EXPECT_EQ(engine.ring().readPos(), stoppedAt);
    EXPECT_EQ(engine.underrunFrames(), 0);

    // Resuming fades in (10 ms in the first callback, then the 0.1 s glide) and continues
    // with the very next frame.
    engine.setPaused(false);
    r.played.clear();
    r.run(60'000);
    // Index 479 is the 480th frame after resuming and was written as stoppedAt + 480, so the
    // quotient is the gain at the end of the first callback. One 10 ms time constant gives 1 − 1/e
    // ≈ 0.63.
    EXPECT_GT(r.played[479] / static_cast<float>(stoppedAt + 480), 0.6f);
    // By now the gain has arrived at exactly 1: the glide from 0 needs at most 4,800 × ln(10⁴) ≈
    // 44,200 samples. Sample j is then frame stoppedAt + j, which holds that index plus one.
    for (std::size_t j = 50'000; j < 60'000; ++j) {
        ASSERT_EQ(r.played[j], static_cast<float>(stoppedAt + static_cast<int64_t>(j) + 1)) << j;
    }
}

// A sink that waits for audio goes on pulling while the pause fades out, so the fade is
// heard to its end; only once it has reached silence is nothing ready.
TEST(AudioOutputEngine, FramesStayReadyUntilThePauseHasFadedOut) {
    AudioOutputEngine engine(3.0, 0.12f);
    engine.ring().write(countingFrames(96'000));
    Renderer r{engine};
    r.run(4'800);
    engine.setPaused(true);
    EXPECT_GT(engine.framesReady(), 0u) << "the fade-out is still to be played";
    r.run(2'400, 256);
    EXPECT_GT(engine.framesReady(), 0u) << "half-way through the fade-out";
    r.run(9'600, 256);
    EXPECT_EQ(engine.framesReady(), 0u);
}

TEST(AudioOutputEngine, CallbacksWithoutTwoBuffersOrFramesChangeNothing) {
    AudioOutputEngine engine(2.0, 0.12f);
    engine.ring().write(constantFrames(4'800, 0.5f));
    // The 7s are a marker: any write to the buffer, even of silence, would replace them.
    std::vector<float> left(512, 7.0f);
    float* one[1] = {left.data()};
    engine.render(one, 1, 512);
    float* missing[2] = {left.data(), nullptr};
    engine.render(missing, 2, 512);
    EXPECT_EQ(left, std::vector<float>(512, 7.0f));
    EXPECT_EQ(engine.ring().filled(), 4'800);

    // A 0-frame callback in the middle of a glide leaves the gain where it was.
    AudioOutputEngine plain(2.0, 0.12f), interrupted(2.0, 0.12f);
    for (AudioOutputEngine* e : {&plain, &interrupted}) {
        e->ring().write(constantFrames(4'800, 1.0f));
        e->setDucked(true);
    }
    Renderer a{plain}, b{interrupted};
    // Both engines render 960 frames in blocks of 480; the second gets the empty callback in
    // between, and the outputs must match exactly.
    a.run(960);
    b.run(480);
    float* buffers[2] = {b.left.data(), b.right.data()};
    interrupted.render(buffers, 2, 0);
    b.run(480);
    EXPECT_EQ(a.played, b.played);
}

TEST(AudioOutputEngine, MeterMapsALowToneToTheLowestBand) {
    // A constant 0.1 stays entirely below every low-pass corner: band 0 reads
    // (20·log10(0.1 × 1.05) + 48) / 38 ≈ 0.7480, the others fall to nothing.
    AudioOutputEngine engine(2.0, 0.12f);
    engine.ring().write(constantFrames(48'000, 0.1f));
    Renderer r{engine};
    r.run(48'000);
    const auto levels = engine.meterLevels();
    EXPECT_NEAR(levels[0], (20 * std::log10(0.105) + 48) / 38, 1e-3);
    for (int b = 1; b < AudioOutputEngine::kBands; ++b) EXPECT_LT(levels[b], 0.01) << b;
}

TEST(AudioOutputEngine, MeterAttacksIn45msAndReleasesIn220ms) {
    // A 12 kHz tone lands in the top band, whose filter settles within a millisecond.
    std::vector<float> tone(2 * 96'000);
    for (std::size_t i = 0; i < 96'000; ++i) {
        tone[2 * i] = tone[2 * i + 1] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 12'000 * i / kRate));
    }
    AudioOutputEngine engine(3.0, 0.12f);
    engine.ring().write(tone);
    Renderer r{engine};
    r.run(2'160);  // 45 ms
    const double afterAttack = engine.meterLevels()[4];
    r.run(48'000 - 2'160);
    // After a full second, more than twenty attack time constants, the level serves as the settled
    // value. 45 ms is one constant, so the earlier reading should be 1 − 1/e ≈ 0.63 of it.
    const double steady = engine.meterLevels()[4];
    ASSERT_GT(steady, 0.5);
    EXPECT_NEAR(afterAttack / steady, 1 - std::exp(-1.0), 0.03);

    // Then the ring runs dry: silence is played and the level releases, to ≈1 % in 1 s.
    engine.ring().reset();
    // A single silent frame is queued and 48,000 are asked for, so nearly the whole release runs
    // on an empty ring. e^(−1/0.22) ≈ 0.011 of the level remains.
    engine.ring().write(std::vector<float>(2, 0.0f));
    r.run(48'000);
    EXPECT_NEAR(engine.meterLevels()[4] / steady, std::exp(-1 / 0.22), 0.001);
}

// Nobody reading the meter (a daemon, a hidden popover): it rests, and the next read finds it
// at zero and measuring again.
TEST(AudioOutputEngine, AMeterNobodyReadsRestsAndMeasuresAgainOnceRead) {
    std::vector<float> tone(2 * 6 * 48'000);
    for (std::size_t i = 0; i < tone.size() / 2; ++i) {
        tone[2 * i] = tone[2 * i + 1] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 12'000 * i / kRate));
    }
    AudioOutputEngine engine(7.0, 0.12f);
    engine.ring().write(tone);
    Renderer r{engine};
    r.run(48'000);
    const double steady = engine.meterLevels()[4];
    ASSERT_GT(steady, 0.5);
    r.run(static_cast<std::size_t>((AudioOutputEngine::kMeterIdleSeconds + 0.5) * kRate));
    EXPECT_EQ(engine.meterLevels(), AudioOutputEngine::MeterLevels{});
    r.run(48'000);
    EXPECT_NEAR(engine.meterLevels()[4], steady, 1e-3);
}

TEST(AudioOutputEngine, MeterDecaysWhilePausedByEEvery140ms) {
    AudioOutputEngine engine(3.0, 0.12f);
    engine.ring().write(noiseFrames(96'000, 0.5f));
    Renderer r{engine};
    r.run(24'000);
    engine.setPaused(true);
    // The fade ends after about 4,421 samples, so the first reading is taken well inside the
    // silence, where only the paused decay acts.
    r.run(9'600);  // faded out and silent
    const auto before = engine.meterLevels();
    r.run(6'720);  // 0.14 s
    const auto later = engine.meterLevels();
    r.run(48'000 - 6'720);
    const auto second = engine.meterLevels();
    for (int b = 0; b < AudioOutputEngine::kBands; ++b) {
        // A band already near zero would make the ratios below meaningless.
        ASSERT_GT(before[b], 0.05) << b;
        EXPECT_NEAR(later[b] / before[b], std::exp(-1.0), 1e-4) << b;
        // The two runs add up to one second: e^(−1/0.14) ≈ 0.0008, just under the limit.
        EXPECT_LT(second[b] / before[b], 0.001) << b;
    }
}

TEST(AudioOutputEngine, StopDiscardsTheBufferAndTheMeterAndStartIsIdempotent) {
    AudioOutputEngine engine(2.0, 0.12f, std::make_unique<NullSink>());
    engine.setVolume(0.7f);
    engine.ring().write(noiseFrames(48'000, 0.5f));
    engine.start();
    engine.start();
    EXPECT_TRUE(engine.isRunning());
    // The sink renders in its own time, so the test polls for the first meter reading; the
    // deadline keeps a silent engine from hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine.meterLevels()[2] == 0.0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(engine.meterLevels()[2], 0.0);
    EXPECT_LT(engine.ring().filled(), 48'000);  // the null sink pulls in real time
    engine.stop();
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(engine.ring().filled(), 0);
    EXPECT_FALSE(engine.ring().primed());
    // A value-initialised MeterLevels is all zeros, so this requires each band to be cleared, not
    // merely released a little.
    EXPECT_EQ(engine.meterLevels(), AudioOutputEngine::MeterLevels{});
    EXPECT_EQ(engine.volume(), 0.7f);  // settings persist across stop and start

    engine.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(engine.underrunFrames(), 0);  // unprimed: silence before the first chunk is not counted
    engine.stop();
}

TEST(AudioOutputEngine, RenderNeverAllocatesWhileTheProducerWrites) {
    AudioOutputEngine engine(1.0, 0.12f);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        const std::vector<float> block = noiseFrames(4'800, 0.5f);
        while (!done) {
            // Keeps about half a second queued without overfilling the ring. The render loop does
            // not wait for real time, so it may also catch up and run the ring dry.
            if (engine.ring().filled() < 24'000) {
                engine.ring().write(block);
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::vector<float> left(512), right(512);
    float* buffers[2] = {left.data(), right.data()};
    // Read after the buffers are allocated and the thread is started, so the difference covers
    // just the loop, with its setter, render and meterLevels calls.
    const std::size_t before = allocationsOnThisThread;
    for (int i = 0; i < 20'000; ++i) {
        // Ducking turns on at 0, 2,000, 4,000 and off at the odd thousands; pausing turns on at 0,
        // 6,000, 12,000 and off at 3,000, 9,000. The two overlap in different combinations over
        // the run.
        if (i % 1'000 == 0) engine.setDucked(i % 2'000 == 0);  // glides
        if (i % 3'000 == 0) engine.setPaused(i % 6'000 == 0);  // fades and silence
        engine.render(buffers, 2, 512);
        (void)engine.meterLevels();
    }
    // Taken before the join and the check, whose own allocations would otherwise be counted.
    const std::size_t allocations = allocationsOnThisThread - before;
    done = true;
    producer.join();
    EXPECT_EQ(allocations, 0u);
}

TEST(AudioOutputEngine, RenderGoesOnWhileTheProducerIsHeldMidWrite) {
    AudioOutputEngine engine(1.0, 0.12f);
    engine.ring().write(countingFrames(4'800));
    std::mutex mutex;
    std::condition_variable cond;
    bool inside = false, release = false;
    // Installed after the first write, which would otherwise block the test's own thread. The hook
    // signals that it was reached, then holds the producer inside write until release is set.
    engine.ring().setWriteHookForTesting([&] {
        std::unique_lock guard(mutex);
        inside = true;
        cond.notify_all();
        cond.wait(guard, [&] { return release; });
    });
    std::thread producer([&] { engine.ring().write(countingFrames(4'800)); });
    {
        std::unique_lock guard(mutex);
        // Rendering may start only once the producer is known to be in the middle of its write.
        // The predicate also covers a signal sent before this wait began.
        cond.wait(guard, [&] { return inside; });
    }
    // The held write is not visible yet; the queued audio plays, then silence, never a wait.
    Renderer r{engine};
    r.run(9'600);
    // Only EXPECT checks until the join: an ASSERT that returned early would destroy a thread
    // still running and end the program.
    EXPECT_EQ(r.played[4'799], 4'800.0f);
    EXPECT_EQ(r.played[4'800], 0.0f);
    EXPECT_EQ(engine.underrunFrames(), 4'800);
    {
        std::lock_guard guard(mutex);
        // Set under the mutex, so the producer cannot check the flag, miss the change and then
        // sleep through the notification.
        release = true;
    }
    cond.notify_all();
    producer.join();
    engine.ring().setWriteHookForTesting(nullptr);
    // The released write appears in full: the 4,800 frames of silence did not move the read
    // position past data not yet written.
    EXPECT_EQ(engine.ring().filled(), 4'800);
}

// A sink the test drives by hand: it renders nothing by itself and records its stop. As a
// real sink's, its stop returns only once no render runs (the test renders under `rendering`).
class ManualSink final : public AudioSink {
public:
    explicit ManualSink(std::chrono::microseconds latency = std::chrono::microseconds(0)) : latency_(latency) {}
    void start(AudioRenderSource&) override { stopped_ = false; }
    void stop() override {
        std::lock_guard guard(rendering);
        stoppedAt_ = std::chrono::steady_clock::now();
        stopped_ = true;
    }
    std::chrono::microseconds latency() const override {
        latencyQueries_ += 1;
        return latency_;
    }
    int latencyQueries() const { return latencyQueries_.load(); }
    std::string name() const override { return "manual"; }
    bool stopped() const { return stopped_.load(); }
    std::chrono::steady_clock::time_point stoppedAt() const { return stoppedAt_; }
    std::mutex rendering;

private:
    std::chrono::microseconds latency_;
    std::atomic<bool> stopped_{false};
    mutable std::atomic<int> latencyQueries_{0};
    std::chrono::steady_clock::time_point stoppedAt_;
};

TEST(AudioOutputEngine, FadeOutAndStopStopsOnlyOnceTheFadeHasHadTheSinksLatencyToPlay) {
    using Clock = std::chrono::steady_clock;
    auto owned = std::make_unique<ManualSink>(std::chrono::milliseconds(40));
    ManualSink& sink = *owned;
    AudioOutputEngine engine(5.0, 0.12f, std::move(owned));
    engine.ring().write(constantFrames(4 * 48'000, 0.5f));
    engine.start();
    Renderer r{engine};
    r.run(4'800);

    std::atomic<bool> finished{false};
    bool heard = false;
    std::thread stopper([&] {
        heard = engine.fadeOutAndStop(std::chrono::seconds(30));
        finished = true;
    });
    // The render thread goes on as a device would, in 10 ms blocks, until the stop.
    std::optional<Clock::time_point> silentAt;
    std::size_t renderedBeforeStop = 0;
    for (;;) {
        {
            std::lock_guard guard(sink.rendering);
            if (sink.stopped() || r.played.size() >= 4 * 48'000) break;
            r.run(480);
            renderedBeforeStop = r.played.size();
        }
        if (!silentAt && r.played.back() < 0.5f * AudioOutputEngine::kStopGain) silentAt = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stopper.join();
    EXPECT_TRUE(heard);
    EXPECT_FALSE(engine.isRunning());
    ASSERT_TRUE(silentAt.has_value());
    // Stopped after the fade reached -60 dB, and not before the sink's latency had passed.
    EXPECT_LT(r.played[renderedBeforeStop - 1], 0.5f * AudioOutputEngine::kStopGain);
    EXPECT_GE(sink.stoppedAt() - *silentAt, std::chrono::milliseconds(35));
    // A glide, not a jump: no step between samples larger than the 10 ms fade allows.
    float largestStep = 0;
    for (std::size_t i = 1; i < renderedBeforeStop; ++i) {
        largestStep = std::max(largestStep, std::fabs(r.played[i] - r.played[i - 1]));
    }
    EXPECT_LT(largestStep, 0.5f / 400);

    // The next start plays again at full volume.
    engine.ring().write(constantFrames(48'000, 0.5f));
    engine.start();
    r.played.clear();
    r.run(48'000);
    EXPECT_FLOAT_EQ(r.played.back(), 0.5f);
    engine.stop();
}

// A paused or muted output has faded already and its sink has stopped asking for audio (a
// corked stream, a sleeping null sink): nothing is left to wait for.
TEST(AudioOutputEngine, FadeOutAndStopStopsASilentOutputAtOnce) {
    // The engine begins the fade on the caller's thread before its worker stops the output.
    struct Case { const char* name; bool paused; float volume; bool fadeBegunFirst; };
    for (const Case& c : {Case{"paused", true, 1.0f, false}, Case{"muted", false, 0.0f, false},
                          Case{"paused, fade begun first", true, 1.0f, true},
                          Case{"muted, fade begun first", false, 0.0f, true}}) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<ManualSink>(std::chrono::milliseconds(40));
        ManualSink& sink = *owned;
        AudioOutputEngine engine(5.0, 0.12f, std::move(owned));
        engine.ring().write(constantFrames(2 * 48'000, 0.5f));
        engine.start();
        engine.setPaused(c.paused);
        engine.setVolume(c.volume);
        Renderer r{engine};
        r.run(24'000);
        ASSERT_TRUE(engine.isSilent());
        if (c.fadeBegunFirst) engine.beginFadeOut();
        // No render follows: waiting for one would take the whole timeout and report false.
        EXPECT_TRUE(engine.fadeOutAndStop(std::chrono::seconds(20)));
        EXPECT_EQ(sink.latencyQueries(), 0);  // nothing played that would still have to reach the device
        EXPECT_TRUE(sink.stopped());
        EXPECT_FALSE(engine.isRunning());
    }
}

// A sink without a server of its own that loses its connection when told and whose
// reconnect attempts fail until the test lets one succeed: the output's policy, not the
// sink's, decides when to try.
class LosingSink final : public AudioSink {
public:
    using Clock = std::chrono::steady_clock;
    void start(AudioRenderSource& source) override { source_ = &source; }
    void stop() override {}
    std::string name() const override { return "losing"; }
    void lose() {
        lostAt = Clock::now();
        source_->connectionLost();
    }
    bool reconnect() override {
        std::lock_guard guard(mutex_);
        attempts_.push_back(Clock::now());
        cond_.notify_all();
        return static_cast<int>(attempts_.size()) >= succeedAt;
    }
    bool waitForAttempts(std::size_t count) {
        std::unique_lock guard(mutex_);
        return cond_.wait_for(guard, std::chrono::seconds(60), [&] { return attempts_.size() >= count; });
    }
    std::vector<Clock::time_point> attempts() {
        std::lock_guard guard(mutex_);
        return attempts_;
    }
    int succeedAt = 1'000;
    Clock::time_point lostAt;

private:
    AudioRenderSource* source_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Clock::time_point> attempts_;
};

TEST(AudioOutputEngine, ALostConnectionIsRetriedAfterHalfASecondThenAtIntervalsGrowingToOneAndAHalf) {
    auto owned = std::make_unique<LosingSink>();
    LosingSink& sink = *owned;
    sink.succeedAt = 4;
    AudioOutputEngine engine(1.0, 0.12f, std::move(owned));
    engine.start();
    EXPECT_FALSE(engine.sinkReconnecting());
    sink.lose();
    EXPECT_TRUE(engine.sinkReconnecting());
    ASSERT_TRUE(sink.waitForAttempts(4));
    ASSERT_TRUE(waitForCondition([&] { return !engine.sinkReconnecting(); }));

    const std::vector<LosingSink::Clock::time_point> at = sink.attempts();
    ASSERT_EQ(at.size(), 4u);
    using std::chrono::milliseconds;
    EXPECT_GE(at[0] - sink.lostAt, milliseconds(490));
    EXPECT_GE(at[1] - at[0], milliseconds(990));
    EXPECT_GE(at[2] - at[1], milliseconds(1'490));
    EXPECT_GE(at[3] - at[2], milliseconds(1'490));
    EXPECT_LT(at[3] - at[2], milliseconds(2'900));  // capped: doubling would wait 4 s

    // A second loss starts over at half a second; a stop ends the retries.
    sink.succeedAt = 1'000;
    sink.lose();
    EXPECT_TRUE(engine.sinkReconnecting());
    ASSERT_TRUE(sink.waitForAttempts(5));
    EXPECT_GE(sink.attempts()[4] - sink.lostAt, milliseconds(490));
    engine.stop();
    EXPECT_FALSE(engine.sinkReconnecting());
    const std::size_t afterStop = sink.attempts().size();
    engine.start();  // a fresh start knows nothing of the old loss
    EXPECT_FALSE(engine.sinkReconnecting());
    engine.stop();
    EXPECT_EQ(sink.attempts().size(), afterStop);
}

// The sleep timer's fade, rendered as a sink would: a minute of the square of the time left,
// the level falling at every sample, then silence that leaves the ring alone.
TEST(AudioOutputEngine, SleepFadeFallsForAMinuteThenHoldsSilence) {
    AudioOutputEngine engine(2.0, 0.12f);
    Renderer renderer{engine};
    engine.ring().write(constantFrames(48'000, 0.5f));
    renderer.run(48'000);
    engine.beginSleepFade(std::chrono::seconds(60));
    const std::size_t begin = renderer.played.size();
    for (int second = 0; second < 60; ++second) {
        engine.ring().write(constantFrames(48'000, 0.5f));
        renderer.run(48'000);
    }
    EXPECT_TRUE(engine.isSleepFadedOut());
    const std::vector<float> fade(renderer.played.begin() + static_cast<std::ptrdiff_t>(begin), renderer.played.end());
    ASSERT_EQ(fade.size(), 60u * 48'000);
    for (const double t : {0.0, 15.0, 30.0, 45.0, 59.0}) {
        const double left = 1.0 - t / 60.0;
        EXPECT_NEAR(fade[static_cast<std::size_t>(t * kRate)], 0.5 * left * left, 1e-4) << t;
    }
    std::size_t rises = 0;
    for (std::size_t i = 1; i < fade.size(); ++i) rises += fade[i] > fade[i - 1] ? 1 : 0;
    EXPECT_EQ(rises, 0u);
    EXPECT_LT(fade.back(), 1e-6f);

    engine.ring().write(constantFrames(24'000, 0.5f));
    const int64_t held = engine.ring().filled();
    renderer.run(24'000);
    EXPECT_TRUE(std::all_of(renderer.played.end() - 24'000, renderer.played.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(engine.ring().filled(), held);
    EXPECT_TRUE(engine.isSilent());
}

TEST(AudioOutputEngine, CancellingTheSleepFadeGlidesBackFromWhereItWas) {
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "after the fade" : "halfway");
        AudioOutputEngine engine(3.0, 0.12f);
        Renderer renderer{engine};
        engine.ring().write(constantFrames(96'000, 0.5f));
        engine.beginSleepFade(std::chrono::seconds(whole ? 1 : 2));
        renderer.run(whole ? 60'000 : 48'000);
        const float before = renderer.played.back();
        EXPECT_NEAR(before, whole ? 0.0f : 0.125f, 1e-3f);
        engine.cancelSleepFade();
        renderer.run(36'000);
        const std::vector<float> after(renderer.played.end() - 36'000, renderer.played.end());
        // No jump: from silence it comes in with the short fade-in; from half-way at the
        // volume's glide. Then the full level.
        EXPECT_LT(std::fabs(after.front() - before), whole ? 0.01f : 0.001f);
        EXPECT_NEAR(after.back(), 0.5f, 1e-3f);
        EXPECT_FALSE(engine.isSleepFadedOut());
    }
}

TEST(AudioOutputEngine, CuePlaysOnceAtTheVolumeAlsoWhilePausedWithoutAllocating) {
    AudioOutputEngine engine(2.0, 0.12f);
    Renderer renderer{engine};
    engine.ring().write(constantFrames(48'000, 0.5f));
    engine.setVolume(0.5f);
    engine.setPaused(true);
    renderer.run(4'800);  // faded to silence
    const int64_t held = engine.ring().filled();
    const std::vector<float>& cue = CueChime::samples();
    renderer.played.reserve(renderer.played.size() + cue.size() + 4'800);
    const std::size_t before = allocationsOnThisThread;
    engine.playCue(&cue);
    EXPECT_TRUE(engine.isPlayingCue());
    EXPECT_FALSE(engine.isSilent());  // a sink that idles while silent must play it
    renderer.run(cue.size() + 4'800);
    EXPECT_EQ(allocationsOnThisThread - before, 0u);
    const std::vector<float> played(renderer.played.end() - static_cast<std::ptrdiff_t>(cue.size() + 4'800),
                                    renderer.played.end());
    for (std::size_t i = 0; i < cue.size(); i += 997) ASSERT_FLOAT_EQ(played[i], 0.5f * cue[i]) << i;
    EXPECT_TRUE(std::all_of(played.end() - 4'800, played.end(), [](float v) { return v == 0.0f; }));
    EXPECT_FALSE(engine.isPlayingCue());
    EXPECT_EQ(engine.ring().filled(), held);  // the paused music stays where it was
    float peak = 0.0f;
    for (float v : cue) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, static_cast<float>(CueChime::peak), 0.01f);
}

TEST(AudioSink, ChosenByDescription) {
    EXPECT_EQ(AudioSink::fromDescription("")->name(), "pulse");
    EXPECT_EQ(AudioSink::fromDescription("pulse")->name(), "pulse");
    EXPECT_EQ(AudioSink::fromDescription("null")->name(), "null");
    EXPECT_EQ(AudioSink::fromDescription("file:/tmp/x.wav")->name(), "file:/tmp/x.wav");
    // "file:" lacks its path, "alsa" is no known sink, and "Pulse" shows that names are
    // case-sensitive.
    for (const char* bad : {"file:", "alsa", "Pulse"}) {
        try {
            AudioSink::fromDescription(bad);
            // Reached only when nothing was thrown, which would otherwise let the bad description
            // pass unnoticed.
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), "AudioOutputEngine");
            EXPECT_NE(e.description().find("pulse, null or file:PATH"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace orvane
