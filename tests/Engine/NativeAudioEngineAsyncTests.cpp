// The engine as a GUI thread drives it: calls that return at once, restarts without stale
// audio, the change handler and switches heard within a second.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <sstream>
#include <thread>

#include "Audio/AudioSink.h"
#include "Audio/NullSink.h"
#include "EngineFixture.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class EngineAsync : public ::testing::Test {
protected:
    void SetUp() override { EngineProbe::shared().reset(); }

    static std::uint64_t chunks(const NativeAudioEngine& engine) { return engine.generationStats().chunks; }

    // With a sink that never pulls, the ring holds exactly what the session generated.
    static bool ringHoldsOnlyThisSession(const NativeAudioEngine& engine) {
        return engine.output().ring().filled() ==
               static_cast<int64_t>(chunks(engine) * NativeAudioEngine::framesPerChunk * 1'920);
    }

    EngineFixture fixture;
};

// CPU time (s) and voluntary switches (wake-ups) of this process's thread named `name`.
struct ThreadCost {
    double cpuSeconds = 0;
    long long wakeUps = 0;
    int threads = 0;  // threads of that name
};
ThreadCost threadCost(const std::string& name) {
    ThreadCost cost;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        if (!std::getline(comm, taskName) || taskName != name) continue;
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 11; ++i) fields >> field;  // state … cmajflt
        long long utime = 0, stime = 0;
        fields >> utime >> stime;
        cost.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) cost.wakeUps = std::stoll(line.substr(24));
        }
        cost.threads += 1;
    }
    return cost;
}

// Reads `seconds` of the ring as its consumer (the holding sink never does), left channel.
std::vector<float> drain(NativeAudioEngine& engine, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * NativeAudioEngine::sampleRate);
    std::vector<float> left(frames), right(frames);
    engine.output().ring().readNonInterleaved(left.data(), right.data(), frames);
    return left;
}

// Upward zero crossings per second over [from, to) seconds: the pitch of a sine.
double pitch(const std::vector<float>& samples, double from, double to) {
    const auto begin = static_cast<std::size_t>(from * NativeAudioEngine::sampleRate);
    const auto end = static_cast<std::size_t>(to * NativeAudioEngine::sampleRate);
    int crossings = 0;
    for (std::size_t i = begin + 1; i < end; ++i) crossings += samples[i - 1] < 0 && samples[i] >= 0;
    return crossings / (to - from);
}

TEST_F(EngineAsync, ARestartKeepsNoFrameOfTheOldSession) {
    struct Case {
        const char* name;
        bool explicitStop;
    };
    for (const Case& c : {Case{"stop, then start", true}, Case{"start while generating", false}}) {
        SCOPED_TRACE(c.name);
        EngineProbe::shared().reset();
        auto engine = fixture.makeEngine("alpha");
        ProbeModel first = fixture.probe({{"step_ms", "1"}}, "first");
        ProbeModel second = fixture.probe({{"load_ms", "300"}}, "second");
        engine->start(MoodModelID::small, first.mlxfn, first.state);
        ASSERT_TRUE(waitUntil([&] { return chunks(*engine) >= 2; }));
        // Where a racing worker would have written into the emptied ring.
        engine->setOutputStopHookForTesting([] { std::this_thread::sleep_for(300ms); });
        if (c.explicitStop) engine->stop();
        engine->start(MoodModelID::base, second.mlxfn, second.state);
        ASSERT_TRUE(waitUntil([&] { return engine->snapshot().ready; }));
        EXPECT_EQ(engine->output().ring().filled() % 48'000, 0);
        ASSERT_TRUE(waitUntil([&] { return chunks(*engine) >= 3; }));
        engine->setPaused(true);
        // Once a chunk in flight has landed and been counted; stale frames would stay forever.
        EXPECT_TRUE(waitUntil([&] { return ringHoldsOnlyThisSession(*engine); }, 10s))
            << engine->output().ring().filled() << " frames for " << chunks(*engine) << " chunks";
        EXPECT_EQ(EngineProbe::shared().liveKernels(), 1);
    }
}

TEST_F(EngineAsync, ControlCallsReturnAtOnceWhileTheModelLoads) {
    auto engine = fixture.makeEngine("alpha");
    ProbeModel slow = fixture.probe({{"load_ms", "3000"}}, "slow");
    engine->start(MoodModelID::small, slow.mlxfn, slow.state);
    std::this_thread::sleep_for(200ms);  // inside the model's creation
    std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"snapshot", [&] { (void)engine->snapshot(); }},
        {"setPaused", [&] { engine->setPaused(true); }},
        {"setStation", [&] { engine->setStation("beta"); }},
        {"setManualWeights", [&] { engine->setManualWeights({{"a", 1}}); }},
        {"freshenHarmony", [&] { engine->freshenHarmony(); }},
        {"start", [&] { engine->start(MoodModelID::base, slow.mlxfn, slow.state); }},
        {"stop", [&] { engine->stop(); }},
    };
    for (auto& [name, call] : calls) {
        const auto t0 = Clock::now();
        call();
        // Loose on purpose (a busy machine); the benchmark gives the real figure.
        EXPECT_LT(Clock::now() - t0, 250ms) << name;
    }
    EXPECT_FALSE(engine->snapshot().ready);
    engine.reset();  // waits for the load in progress only
    EXPECT_EQ(EngineProbe::shared().liveKernels(), 0);
}

TEST_F(EngineAsync, TheChangeHandlerHearsReadyErrorStationAndPauseOnTheWorker) {
    auto engine = fixture.makeEngine("alpha", std::make_unique<HoldingSink>());
    std::mutex mutex;
    std::vector<EngineStatus> seen;
    std::atomic<bool> onCallerThread{false};
    const std::thread::id caller = std::this_thread::get_id();
    engine->setChangeHandler([&] {
        if (std::this_thread::get_id() == caller) onCallerThread = true;
        EngineStatus status = engine->snapshot();
        std::lock_guard guard(mutex);
        seen.push_back(status);
    });
    auto sawStatus = [&](const std::function<bool(const EngineStatus&)>& match) {
        return waitUntil([&] {
            std::lock_guard guard(mutex);
            return std::any_of(seen.begin(), seen.end(), match);
        });
    };
    ProbeModel model = fixture.probe();
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    EXPECT_TRUE(sawStatus([](const EngineStatus& s) { return s.ready; }));
    engine->setStation("gamma");
    EXPECT_TRUE(sawStatus([](const EngineStatus& s) { return s.station == "gamma"; }));
    engine->setPaused(true);
    EXPECT_TRUE(sawStatus([](const EngineStatus& s) { return s.paused; }));
    engine->start(MoodModelID::small, fixture.root() / "none.mlxfn", model.state);
    EXPECT_TRUE(sawStatus([](const EngineStatus& s) { return s.error.has_value() && !s.ready; }));
    EXPECT_FALSE(onCallerThread);
    engine->setChangeHandler(nullptr);
}

// Pulls like a device (blocks of 512 frames at the device's pace) and keeps what it played,
// left channel, with the place of each stop.
class RecordingSink final : public AudioSink {
public:
    ~RecordingSink() override { stop(); }
    void start(AudioRenderSource& source) override {
        if (thread_.joinable()) return;
        stopping_ = false;
        thread_ = std::thread([this, &source] {
            constexpr std::size_t block = 512;
            std::vector<float> left(block), right(block);
            float* buffers[2] = {left.data(), right.data()};
            auto deadline = Clock::now();
            while (!stopping_) {
                source.render(buffers, 2, block);
                {
                    std::lock_guard guard(mutex_);
                    played_.insert(played_.end(), left.begin(), left.end());
                }
                deadline += std::chrono::microseconds(block * 1'000'000 / kSampleRate);
                std::this_thread::sleep_until(deadline);
            }
        });
    }
    void stop() override {
        if (!thread_.joinable()) return;
        stopping_ = true;
        thread_.join();
        std::lock_guard guard(mutex_);
        stops_.push_back(played_.size());
    }
    std::string name() const override { return "recording"; }

    std::vector<float> played() const {
        std::lock_guard guard(mutex_);
        return played_;
    }
    std::vector<std::size_t> stops() const {
        std::lock_guard guard(mutex_);
        return stops_;
    }

private:
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<float> played_;
    std::vector<std::size_t> stops_;
};

float peakOf(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    float peak = 0;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// A model switch, as the controller makes it (stop, then start on the other model): the
// playing model fades out instead of being cut off, and the engine reports itself loading
// until the new model's first chunk is queued to be heard, not from the moment it loaded.
TEST_F(EngineAsync, AModelSwitchFadesOutAndLoadsUntilTheNewModelPlays) {
    auto owned = std::make_unique<RecordingSink>();
    RecordingSink* sink = owned.get();
    auto engine = fixture.makeEngine("alpha", std::move(owned));
    std::mutex mutex;
    std::vector<std::uint64_t> chunksWhenReady;  // at each change from loading to ready
    bool wasReady = false;
    engine->setChangeHandler([&] {
        const bool ready = engine->snapshot().ready;
        std::lock_guard guard(mutex);
        if (ready && !wasReady) chunksWhenReady.push_back(chunks(*engine));
        wasReady = ready;
    });
    const auto readyCount = [&] {
        std::lock_guard guard(mutex);
        return chunksWhenReady.size();
    };
    const auto audibleSince = [&](std::size_t from) {
        const std::vector<float> played = sink->played();
        return played.size() > from + 12'000 && peakOf(played, played.size() - 12'000, played.size()) > 0.01f;
    };
    ProbeModel small = fixture.probe({{"step_ms", "1"}}, "small");
    // Its first chunk takes a while (25 steps of 20 ms): the time a real model's first chunk takes.
    ProbeModel base = fixture.probe({{"load_ms", "200"}, {"step_ms", "20"}}, "base");
    engine->start(MoodModelID::small, small.mlxfn, small.state);
    ASSERT_TRUE(waitUntil([&] { return readyCount() == 1 && audibleSince(24'000); }, 30s));

    engine->stop();
    engine->start(MoodModelID::base, base.mlxfn, base.state);
    ASSERT_TRUE(waitUntil([&] { return !sink->stops().empty(); }, 30s));
    const std::size_t switchedAt = sink->stops().front();
    ASSERT_TRUE(waitUntil([&] { return readyCount() == 2 && audibleSince(switchedAt); }, 30s));
    engine->setChangeHandler(nullptr);
    {
        std::lock_guard guard(mutex);
        for (std::uint64_t count : chunksWhenReady) EXPECT_GE(count, 1u) << "ready before any audio was queued";
    }
    const std::vector<float> played = sink->played();
    ASSERT_GT(switchedAt, 24'000u);
    const float before = peakOf(played, switchedAt - 24'000, switchedAt - 12'000);  // 0.5 to 0.25 s before
    const float last = peakOf(played, switchedAt - 240, switchedAt);                // the last 5 ms
    EXPECT_GT(before, 0.01f);
    EXPECT_LT(last, before * 0.01f) << "the old model was cut off at " << last << " against " << before;
}

TEST_F(EngineAsync, AStationSwitchIsHeardWithinASecondWithoutAClick) {
    auto engine = fixture.makeEngine("alpha");
    ProbeModel model = fixture.probe({{"pitch_from_style", "1"}});
    engine->setHarmonicGuideEnabled(false);
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    ASSERT_TRUE(waitUntil([&] { return engine->snapshot().bufferedSeconds >= 10.0; }));
    const double oldPitch = 110.0 * (EngineProbe::shared().lastFrame().tokens[0] + 1);

    engine->setStation("gamma");  // another anchor: another style code, another pitch
    ASSERT_TRUE(waitUntil([&] { return engine->snapshot().bufferedSeconds >= 10.0 && chunks(*engine) > 10; }));
    const double newPitch = 110.0 * (EngineProbe::shared().lastFrame().tokens[0] + 1);
    ASSERT_NE(oldPitch, newPitch);
    const std::vector<float> heard = drain(*engine, 3.0);

    // The kept audio, then the fade: the new station is all there is well within a second
    // (before the sound server's own latency).
    constexpr double keep = NativeAudioEngine::switchKeepSeconds, fadeEnd = keep + NativeAudioEngine::switchFadeSeconds;
    static_assert(fadeEnd <= 0.6, "a switch keeps too much of the old station");
    EXPECT_NEAR(pitch(heard, 0.0, keep - 0.05), oldPitch, 10.0);
    EXPECT_NEAR(pitch(heard, fadeEnd + 0.05, 3.0), newPitch, 10.0);

    // No click: across the seam no step between neighbouring samples is larger than the
    // steps of the two sines on either side (a crossfade of two sines may add a little).
    auto largestStep = [&](double from, double to) {
        double worst = 0;
        for (auto i = static_cast<std::size_t>(from * 48'000) + 1; i < static_cast<std::size_t>(to * 48'000); ++i) {
            worst = std::max(worst, static_cast<double>(std::fabs(heard[i] - heard[i - 1])));
        }
        return worst;
    };
    const double sides = std::max(largestStep(0.0, keep - 0.05), largestStep(fadeEnd + 0.05, 3.0));
    EXPECT_LT(largestStep(keep - 0.05, fadeEnd + 0.05), 1.25 * sides) << sides;
}

// Another station starts the model's stream over (its state back to the file's), so no glide,
// voice or tail of the old station's lives on in what it plays; the other explicit changes
// of the same station continue the stream.
TEST_F(EngineAsync, AnotherStationStartsTheModelOverAndOtherChangesContinueIt) {
    auto engine = fixture.makeEngine("alpha");
    ProbeModel model = fixture.probe({{"step_ms", "1"}});
    engine->setHarmonicGuideEnabled(false);
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    ASSERT_TRUE(waitUntil([&] { return chunks(*engine) >= 3; }));
    // Makes the change and waits for two more chunks: the last counter before it, and the
    // stream's first frame as it is after.
    auto afterChange = [&](const std::function<void()>& change) {
        const std::uint64_t before = chunks(*engine);
        const std::int32_t last = EngineProbe::shared().lastFrame().counter;
        change();
        EXPECT_TRUE(waitUntil([&] { return chunks(*engine) >= before + 2; }, 20s));
        const EngineProbe::Frame first = EngineProbe::shared().firstFrame();
        return std::pair{last, first};
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        bool startsOver;
    };
    for (const Case& c : {Case{"key shift", [&] { engine->freshenHarmony(); }, false},
                          Case{"manual weights", [&] { engine->setManualWeights({{"a", 0.3}, {"b", 0.7}}); }, false},
                          Case{"mode", [&] { engine->setMode("auto"); }, false},
                          Case{"another station", [&] { engine->setStation("gamma"); }, true}}) {
        SCOPED_TRACE(c.name);
        const std::int32_t firstCodeBefore = EngineProbe::shared().firstFrame().tokens[0];
        const auto [counterBefore, first] = afterChange(c.change);
        const EngineProbe::Frame last = EngineProbe::shared().lastFrame();
        if (c.startsOver) {
            // The stream's first frame is now one of the new station's, and the count began again.
            EXPECT_EQ(first.tokens[0], last.tokens[0]);
            EXPECT_NE(first.tokens[0], firstCodeBefore);
            EXPECT_LT(last.counter, counterBefore);
        } else {
            EXPECT_EQ(first.tokens[0], firstCodeBefore);
            EXPECT_GT(last.counter, counterBefore);
        }
    }
}

TEST_F(EngineAsync, AStormOfCallsFromTwoThreadsLeavesOneCleanSession) {
    auto engine = fixture.makeEngine("alpha");
    ProbeModel model = fixture.probe();
    std::atomic<bool> done{false};
    std::thread steering([&] {
        const char* stations[] = {"alpha", "beta", "gamma"};
        for (int i = 0; !done; ++i) {
            engine->setStation(stations[i % 3]);
            engine->setPaused(i % 2 == 0);
            engine->setManualWeights({{"a", 1}});
            (void)engine->snapshot();
        }
    });
    for (int i = 0; i < 2'000; ++i) {
        if (i % 3 == 2) {
            engine->stop();
        } else {
            engine->start(MoodModelID::small, model.mlxfn, model.state);
        }
    }
    done = true;
    steering.join();
    engine->setStation("alpha");
    engine->setPaused(false);
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    ASSERT_TRUE(waitUntil([&] { return chunks(*engine) >= 10; }));
    engine->setPaused(true);
    EXPECT_TRUE(waitUntil([&] { return ringHoldsOnlyThisSession(*engine); }, 10s))
        << engine->output().ring().filled();
    EXPECT_EQ(EngineProbe::shared().liveKernels(), 1);
}

// With the ring at its target the worker sleeps until playback has taken a whole chunk, both
// when nothing pulls (the ring stays exactly at the target) and when a device pulls in
// small blocks (the ring sits a few frames above the target between two pulls).
TEST_F(EngineAsync, TheWorkerSleepsWhileTheRingHoldsItsTarget) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<AudioSink>()> sink;
    };
    const Case cases[] = {{"nothing pulls", [] { return std::make_unique<HoldingSink>(); }},
                          {"a device pulls in blocks", [] { return std::make_unique<NullSink>(); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineProbe::shared().reset();
        auto engine = fixture.makeEngine("alpha", c.sink());
        ProbeModel model = fixture.probe();
        engine->start(MoodModelID::small, model.mlxfn, model.state);
        ASSERT_TRUE(waitUntil([&] {
            return engine->output().ring().bufferedSeconds() >= NativeAudioEngine::bufferTargetSeconds;
        }));
        const ThreadCost before = threadCost(NativeAudioEngine::workerThreadName);
        ASSERT_EQ(before.threads, 1);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(2s);
        const ThreadCost after = threadCost(NativeAudioEngine::workerThreadName);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        // Two chunks at most in two seconds, a station-file check, and the sleeps between.
        EXPECT_LT(after.cpuSeconds - before.cpuSeconds, 0.1 * wall);
        EXPECT_LE(after.wakeUps - before.wakeUps, 15);
    }
}

}  // namespace
}  // namespace orvane::test
