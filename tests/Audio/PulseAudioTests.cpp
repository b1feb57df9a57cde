#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <random>
#include <thread>
#include <vector>

#include "Audio/AudioActivityMonitor.h"
#include "Audio/AudioOutputEngine.h"
#include "Audio/CueChime.h"
#include "Audio/PulseAudioSink.h"
#include "Support/PulseDaemon.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::PulseDaemon;

template <typename Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<float> noise(std::size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> out(2 * frames);
    for (float& v : out) v = dist(rng);
    return out;
}

std::vector<float> readFloats(const std::filesystem::path& path) {
    const std::string bytes = test::readFile(path);
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// Records the null sink's monitor (float32 stereo at 48 kHz) while it exists.
class MonitorRecording {
public:
    MonitorRecording(PulseDaemon& daemon, const std::filesystem::path& file) : daemon_(daemon), file_(file) {
        pid_ = daemon.startClient({"parec", std::string("--device=") + PulseDaemon::kSinkMonitor, "--format=float32le",
                                   "--rate=48000", "--channels=2", "--latency-msec=20"},
                                  file);
        // The monitor produces silence as soon as the recording stream runs.
        EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(file_) && std::filesystem::file_size(file_) > 0; }))
            << daemon.log();
    }
    std::vector<float> finish() {
        daemon_.stopClient(pid_);
        return readFloats(file_);
    }

private:
    PulseDaemon& daemon_;
    std::filesystem::path file_;
    pid_t pid_;
};

struct Match {
    double correlation = 0;
    double gain = 0;            // RMS of the recording over RMS of the reference
    double coveredFraction = 0;  // share of the compared reference found in the recording
};

double correlation(const float* x, const float* y, std::size_t n) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        xy += static_cast<double>(x[i]) * y[i];
        xx += static_cast<double>(x[i]) * x[i];
        yy += static_cast<double>(y[i]) * y[i];
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// The stretches of `recorded` between runs of exact zeros, as [begin, end) sample indices on
// frame boundaries. Noise never holds two zero frames in a row; the server writes them where
// a stream has not started yet or where a busy machine let the playback stream run dry.
std::vector<std::pair<std::size_t, std::size_t>> soundingStretches(const std::vector<float>& recorded) {
    constexpr std::size_t kZeroRun = 4;  // samples: two frames of silence
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t i = 0;
    while (i < recorded.size()) {
        while (i < recorded.size() && recorded[i] == 0.0f) ++i;
        const std::size_t begin = (i + 1) & ~std::size_t{1};
        std::size_t end = i, zeros = 0;
        for (; i < recorded.size() && zeros < kZeroRun; ++i) {
            zeros = recorded[i] == 0.0f ? zeros + 1 : 0;
            if (zeros == 0) end = i + 1;
        }
        end &= ~std::size_t{1};
        if (end > begin) out.emplace_back(begin, end);
    }
    return out;
}

// Where in `reference` the stretch [begin, end) of `recorded` lies: the reference index of
// recorded[begin], found by a snippet from the middle of the stretch; nullopt when the
// stretch is too short to place or matches nothing.
std::optional<std::size_t> place(const std::vector<float>& recorded, std::size_t begin, std::size_t end,
                                 const std::vector<float>& reference) {
    constexpr std::size_t kSnippet = 256;
    if (end - begin < 4 * kSnippet) return std::nullopt;
    const std::size_t probe = begin + ((end - begin) / 2 & ~std::size_t{1});
    std::size_t bestAt = 0;
    double bestR = 0;
    for (std::size_t i = 0; i + kSnippet <= reference.size(); i += 2) {
        const double r = correlation(&reference[i], &recorded[probe], kSnippet);
        if (r > bestR) bestR = r, bestAt = i;
    }
    if (bestR < 0.9 || bestAt < probe - begin) return std::nullopt;
    return bestAt - (probe - begin);
}

// Compares `reference` (interleaved) with what arrived of it in `recorded`, from reference
// frame `fromFrame` on. Each sounding stretch is aligned on its own, so silence the server
// inserted on a busy machine costs coverage but never misaligns what follows; within the
// stretches the comparison is sample by sample.
Match compare(const std::vector<float>& recorded, const std::vector<float>& reference, std::size_t fromFrame = 0) {
    const std::size_t first = 2 * fromFrame;
    double xy = 0, xx = 0, yy = 0;
    std::size_t covered = 0;
    for (const auto& [begin, end] : soundingStretches(recorded)) {
        const std::optional<std::size_t> at = place(recorded, begin, end, reference);
        if (!at) continue;
        const std::size_t from = std::max(*at, first);
        const std::size_t to = std::min(reference.size(), *at + (end - begin));
        for (std::size_t i = from; i < to; ++i) {
            const double x = reference[i], y = recorded[begin + (i - *at)];
            xy += x * y, xx += x * x, yy += y * y;
        }
        covered += to > from ? to - from : 0;
    }
    Match m;
    if (xx > 0 && yy > 0) {
        m.correlation = xy / std::sqrt(xx * yy);
        m.gain = std::sqrt(yy / xx);
    }
    m.coveredFraction = static_cast<double>(covered) / static_cast<double>(reference.size() - first);
    return m;
}

// What `pactl list sink-inputs` says about the streams (run against the daemon in use).
std::string sinkInputs() {
    std::string out;
    if (FILE* pipe = ::popen("pactl list sink-inputs 2>/dev/null", "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

class PulseAudioOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!PulseDaemon::available()) return;
        try {
            daemon_ = std::make_unique<PulseDaemon>();
            daemon_->useInThisProcess();
        } catch (const std::exception& e) {
            startFailure_ = e.what();
        }
    }
    static void TearDownTestSuite() { daemon_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(PulseDaemon::available()) << "pulseaudio is not installed (scripts/packages.txt lists it)";
        if (!daemon_) FAIL() << startFailure_;
    }

    // Plays `signal` through a fresh engine on the PulseAudio sink and records the result.
    std::vector<float> playAndRecord(const std::vector<float>& signal, float volume) {
        MonitorRecording recording(*daemon_, dir_ / "monitor.raw");
        AudioOutputEngine engine(20.0, 0.12f, std::make_unique<PulseAudioSink>());
        engine.setVolume(volume);
        engine.ring().write(signal);
        engine.start();
        EXPECT_TRUE(waitFor([&] { return engine.ring().filled() == 0; }));
        std::this_thread::sleep_for(300ms);  // the last buffers reach the monitor
        EXPECT_FALSE(engine.sinkError().has_value());
        engine.stop();
        return recording.finish();
    }

    static inline std::unique_ptr<PulseDaemon> daemon_;
    static inline std::string startFailure_;
    test::TempDir dir_;
};

TEST_F(PulseAudioOutput, SignalArrivesIntact) {
    const std::vector<float> signal = noise(48'000, 11);
    const Match m = compare(playAndRecord(signal, 1.0f), signal);
    EXPECT_GE(m.correlation, 0.99);
    EXPECT_NEAR(m.gain, 1.0, 0.01);
    EXPECT_GT(m.coveredFraction, 0.95);
}

TEST_F(PulseAudioOutput, HalfVolumeHalvesTheAmplitude) {
    const std::vector<float> signal = noise(96'000, 12);
    // The gain glides from 1 to 0.5 over the first ~0.5 s; the second second is settled.
    const Match m = compare(playAndRecord(signal, 0.5f), signal, 48'000);
    EXPECT_GE(m.correlation, 0.99);
    EXPECT_NEAR(m.gain, 0.5, 0.005);
    EXPECT_GT(m.coveredFraction, 0.95);
}

TEST_F(PulseAudioOutput, PauseFadesToSilenceAndKeepsTheRest) {
    MonitorRecording recording(*daemon_, dir_ / "monitor.raw");
    AudioOutputEngine engine(20.0, 0.12f, std::make_unique<PulseAudioSink>());
    engine.ring().write(noise(3 * 48'000, 13));
    engine.start();
    ASSERT_TRUE(waitFor([&] { return engine.bufferedSeconds() < 2.5; }));
    engine.setPaused(true);
    std::this_thread::sleep_for(300ms);
    const int64_t heldAfterFade = engine.ring().filled();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(engine.ring().filled(), heldAfterFade);
    EXPECT_GT(heldAfterFade, 48'000);
    const std::vector<float> recorded = recording.finish();
    engine.stop();

    ASSERT_GT(recorded.size(), 2u * 48'000);
    EXPECT_GT(*std::max_element(recorded.begin(), recorded.end()), 0.3f);
    // The last 0.3 s of the recording lie well after the fade: silence.
    const auto tail = recorded.end() - 2 * 14'400;
    EXPECT_TRUE(std::all_of(tail, recorded.end(), [](float v) { return std::fabs(v) < 1e-4f; }));
}

// Heard at the sink: the quitting stop lets the fade play to its end, where a plain stop
// cuts the music off. The level of the last 10 ms before the recording falls below -80 dBFS
// for good tells the two apart (a click is the music's own level there).
TEST_F(PulseAudioOutput, FadeOutAndStopEndsAtTheDeviceBelowMinus60dBWhereAPlainStopClicks) {
    for (const bool fade : {true, false}) {
        SCOPED_TRACE(fade ? "fadeOutAndStop" : "stop");
        MonitorRecording recording(*daemon_, dir_ / (fade ? "fade.raw" : "cut.raw"));
        auto owned = std::make_unique<PulseAudioSink>();
        PulseAudioSink& sink = *owned;
        AudioOutputEngine engine(20.0, 0.12f, std::move(owned));
        engine.ring().write(noise(5 * 48'000, 18));
        engine.start();
        ASSERT_TRUE(waitFor([&] { return engine.bufferedSeconds() < 4.5; }));
        EXPECT_GT(sink.latency(), 1ms);  // what the server measured, at least its buffer
        EXPECT_LT(sink.latency(), 2s);
        if (fade) {
            EXPECT_TRUE(engine.fadeOutAndStop(10s));
        } else {
            engine.stop();
        }
        std::this_thread::sleep_for(300ms);
        const std::vector<float> recorded = recording.finish();
        ASSERT_GT(recorded.size(), 2u * 24'000);
        EXPECT_GT(*std::max_element(recorded.begin(), recorded.end()), 0.3f);
        std::size_t end = recorded.size();
        while (end > 0 && std::fabs(recorded[end - 1]) < 1e-4f) --end;
        ASSERT_GT(end, 2u * 480);
        const float tail = *std::max_element(recorded.begin() + static_cast<std::ptrdiff_t>(end - 2 * 480),
                                             recorded.begin() + static_cast<std::ptrdiff_t>(end),
                                             [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        if (fade) {
            EXPECT_LT(std::fabs(tail), 1e-3f);
        } else {
            EXPECT_GT(std::fabs(tail), 0.1f);  // the cut the fade avoids
        }
    }
}

// The sleep timer's fade heard at the sink, shortened to 3 s (the curve is the minute's,
// scaled): the level of a steady tone falls from one 100 ms window to the next until it is
// below -60 dB, and silence follows. Windows the device ran dry in (a run of exact zeros,
// a busy machine) are left out.
TEST_F(PulseAudioOutput, SleepFadeFallsContinuouslyAtTheSinkThenSilence) {
    MonitorRecording recording(*daemon_, dir_ / "sleep.raw");
    AudioOutputEngine engine(20.0, 0.12f, std::make_unique<PulseAudioSink>());
    std::vector<float> tone(2 * 10 * 48'000);
    for (std::size_t k = 0; k < tone.size() / 2; ++k) {
        tone[2 * k] = tone[2 * k + 1] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * k / 48'000.0));
    }
    engine.ring().write(tone);
    engine.start();
    ASSERT_TRUE(waitFor([&] { return engine.bufferedSeconds() < 9.3; }));
    engine.beginSleepFade(3s);
    ASSERT_TRUE(waitFor([&] { return engine.isSleepFadedOut(); }, 30s));
    std::this_thread::sleep_for(400ms);
    const std::vector<float> recorded = recording.finish();
    EXPECT_FALSE(engine.sinkError().has_value());
    engine.stop();

    constexpr std::size_t window = 4'800;  // 100 ms: 44 whole periods of the tone
    std::vector<double> rms;
    std::vector<bool> dropout;
    for (std::size_t begin = 0; begin + 2 * window <= recorded.size(); begin += 2 * window) {
        double sum = 0;
        std::size_t zeros = 0, longest = 0;
        for (std::size_t i = 0; i < window; ++i) {
            const float v = recorded[begin + 2 * i];
            sum += static_cast<double>(v) * v;
            zeros = v == 0.0f ? zeros + 1 : 0;
            longest = std::max(longest, zeros);
        }
        rms.push_back(std::sqrt(sum / window));
        dropout.push_back(longest >= 48);
    }
    const double plateau = *std::max_element(rms.begin(), rms.end());
    EXPECT_NEAR(plateau, 0.5 / std::sqrt(2.0), 0.02);
    const auto peakAt = std::max_element(rms.begin(), rms.end()) - rms.begin();
    std::size_t began = static_cast<std::size_t>(peakAt);
    while (began < rms.size() && (dropout[began] || rms[began] > 0.97 * plateau)) ++began;
    std::size_t silent = began;
    while (silent < rms.size() && rms[silent] > 1e-3 * plateau) ++silent;
    ASSERT_LT(silent, rms.size()) << "never below -60 dB";
    for (std::size_t i = silent; i < rms.size(); ++i) EXPECT_LT(rms[i], 1e-3 * plateau) << "window " << i;
    const double seconds = static_cast<double>(silent - began) * 0.1;
    std::printf("sleep fade at the sink monitor: -0.3 dB to -60 dB in %.1f s of a 3 s fade\n", seconds);
    RecordProperty("sleep_fade_to_minus_60dB_s", std::to_string(seconds));
    EXPECT_GT(seconds, 2.4);
    EXPECT_LT(seconds, 3.4);
    double last = plateau;
    for (std::size_t i = began; i < silent; ++i) {
        if (dropout[i]) continue;
        EXPECT_LT(rms[i], last) << "window " << i - began << " of the fade";
        last = rms[i];
    }
    // The last 0.3 s: silence.
    EXPECT_TRUE(std::all_of(recorded.end() - 2 * 14'400, recorded.end(), [](float v) { return std::fabs(v) < 1e-4f; }));
}

// The focus session's cue at the sink, with the music paused: the chime at the volume.
TEST_F(PulseAudioOutput, CueIsHeardAtTheVolumeWhileTheMusicIsPaused) {
    MonitorRecording recording(*daemon_, dir_ / "cue.raw");
    AudioOutputEngine engine(20.0, 0.12f, std::make_unique<PulseAudioSink>());
    engine.ring().write(noise(4 * 48'000, 21));
    engine.setVolume(0.5f);
    engine.setPaused(true);
    engine.start();
    std::this_thread::sleep_for(200ms);
    engine.playCue(&CueChime::samples());
    ASSERT_TRUE(waitFor([&] { return !engine.isPlayingCue(); }));
    std::this_thread::sleep_for(400ms);
    const std::vector<float> recorded = recording.finish();
    EXPECT_FALSE(engine.sinkError().has_value());
    engine.stop();

    const std::vector<float>& cue = CueChime::samples();
    std::vector<float> reference(2 * cue.size());
    for (std::size_t k = 0; k < cue.size(); ++k) reference[2 * k] = reference[2 * k + 1] = 0.5f * cue[k];
    const Match m = compare(recorded, reference);
    EXPECT_GE(m.correlation, 0.99);
    EXPECT_NEAR(m.gain, 1.0, 0.02);
    EXPECT_GT(m.coveredFraction, 0.9);
}

TEST_F(PulseAudioOutput, PauseCorksTheStreamOnceFadedAndResumeUncorksIt) {
    AudioOutputEngine engine(20.0, 0.12f, std::make_unique<PulseAudioSink>());
    engine.ring().write(noise(4 * 48'000, 16));
    engine.start();
    ASSERT_TRUE(waitFor([&] { return sinkInputs().find("Corked: no") != std::string::npos; })) << sinkInputs();
    engine.setPaused(true);
    EXPECT_TRUE(waitFor([&] { return sinkInputs().find("Corked: yes") != std::string::npos; })) << sinkInputs();
    const int64_t held = engine.ring().filled();
    engine.setPaused(false);
    EXPECT_TRUE(waitFor([&] { return sinkInputs().find("Corked: no") != std::string::npos; })) << sinkInputs();
    EXPECT_TRUE(waitFor([&] { return engine.ring().filled() < held - 4'800; }));
    EXPECT_FALSE(engine.sinkError().has_value());
    engine.stop();
}

// Silence played while the first audio is still being made would sit in the server's buffer
// ahead of the music and hold the first sound back: the stream waits corked, and the write
// that queues the first audio starts it.
TEST_F(PulseAudioOutput, AStartWaitsCorkedForItsFirstAudioAndPlaysItOnceQueued) {
    AudioOutputEngine engine(20.0, 0.12f, std::make_unique<PulseAudioSink>());
    engine.start();
    EXPECT_TRUE(waitFor([&] { return sinkInputs().find("Corked: yes") != std::string::npos; })) << sinkInputs();
    engine.ring().write(noise(48'000, 20));
    EXPECT_TRUE(waitFor([&] { return sinkInputs().find("Corked: no") != std::string::npos; })) << sinkInputs();
    EXPECT_TRUE(waitFor([&] { return engine.ring().filled() == 0; }));
    EXPECT_FALSE(engine.sinkError().has_value());
    engine.stop();
}

// A long buffer wakes the server and the render thread less often, a short one lets the
// music start and come back quickly: the stream starts short, takes the long buffer once it
// has played a while, and goes short again when it comes back from a pause.
TEST_F(PulseAudioOutput, TheStreamStartsWithTheShortBufferAndTakesTheLongOneOnceItPlays) {
    auto owned = std::make_unique<PulseAudioSink>();
    PulseAudioSink& sink = *owned;
    AudioOutputEngine engine(20.0, 0.12f, std::move(owned));
    engine.ring().write(noise(12 * 48'000, 19));
    engine.start();
    // The server keeps part of what is asked for as the device's latency and grants the rest.
    const std::chrono::microseconds started = sink.bufferLength();
    EXPECT_GT(started, 0us);
    EXPECT_LE(started, std::chrono::milliseconds(PulseAudioSink::kStartLatencyMs));
    auto isLong = [&] { return sink.bufferLength() > started * 3 / 2; };
    EXPECT_TRUE(waitFor(isLong)) << sinkInputs();
    EXPECT_LE(sink.bufferLength(), std::chrono::milliseconds(PulseAudioSink::kSteadyLatencyMs));

    engine.setPaused(true);
    ASSERT_TRUE(waitFor([&] { return sinkInputs().find("Corked: yes") != std::string::npos; })) << sinkInputs();
    engine.setPaused(false);
    EXPECT_TRUE(waitFor([&] { return sink.bufferLength() <= started; })) << sinkInputs();
    EXPECT_TRUE(waitFor(isLong)) << sinkInputs();
    EXPECT_FALSE(engine.sinkError().has_value());
    engine.stop();
}

// A source whose render stalls once, as a main-loop thread kept off the CPU would.
class StallingSource final : public AudioRenderSource {
public:
    void render(float* const* buffers, std::size_t, std::size_t frames) noexcept override {
        std::fill(buffers[0], buffers[0] + frames, 0.1f);
        std::fill(buffers[1], buffers[1] + frames, 0.1f);
        if (++calls_ == 20) std::this_thread::sleep_for(300ms);
    }
    std::size_t framesReady() const noexcept override { return 0; }
    bool endOfStream() const noexcept override { return false; }

private:
    int calls_ = 0;
};

TEST_F(PulseAudioOutput, TheServerRunningDryCountsAsADeviceUnderflow) {
    StallingSource source;
    PulseAudioSink sink;
    sink.start(source);
    EXPECT_TRUE(waitFor([&] { return sink.deviceUnderflows() >= 1; })) << daemon_->log();
    sink.stop();
}

TEST_F(PulseAudioOutput, MicrophoneProbeSeesOnlyRealSourcesInUse) {
    EXPECT_FALSE(AudioActivityMonitor::isAnyMicrophoneActive(1000ms));
    {
        // Recording a sink's monitor is not a microphone.
        MonitorRecording monitor(*daemon_, dir_ / "monitor.raw");
        EXPECT_FALSE(AudioActivityMonitor::isAnyMicrophoneActive(1000ms));
        monitor.finish();
    }
    const pid_t recorder = daemon_->startClient(
        {"parecord", std::string("--device=") + PulseDaemon::kSource, (dir_ / "mic.wav").string()});
    EXPECT_TRUE(waitFor([] { return AudioActivityMonitor::isAnyMicrophoneActive(1000ms); })) << daemon_->log();
    daemon_->stopClient(recorder);
    EXPECT_TRUE(waitFor([] { return !AudioActivityMonitor::isAnyMicrophoneActive(1000ms); }));
}

TEST_F(PulseAudioOutput, MicrophoneProbeGivesUpOnAServerThatDoesNotAnswer) {
    const pid_t recorder = daemon_->startClient(
        {"parecord", std::string("--device=") + PulseDaemon::kSource, (dir_ / "mic.wav").string()});
    ASSERT_TRUE(waitFor([] { return AudioActivityMonitor::isAnyMicrophoneActive(1000ms); }));
    daemon_->suspend();
    const auto t0 = std::chrono::steady_clock::now();
    const bool active = AudioActivityMonitor::isAnyMicrophoneActive();
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    daemon_->resume();
    daemon_->stopClient(recorder);
    EXPECT_FALSE(active);
    EXPECT_LT(elapsed, 1s);  // bounded by its own ~90 ms deadline, not by the server
}

TEST_F(PulseAudioOutput, AServerThatStopsAnsweringHangsNeitherStopNorStart) {
    struct Resume {
        PulseDaemon& daemon;
        ~Resume() { daemon.resume(); }
    };
    AudioOutputEngine playing(20.0, 0.12f, std::make_unique<PulseAudioSink>());
    playing.ring().write(noise(3 * 48'000, 15));
    playing.start();
    ASSERT_TRUE(waitFor([&] { return playing.bufferedSeconds() < 2.9; }));

    daemon_->suspend();
    Resume resume{*daemon_};
    auto t0 = std::chrono::steady_clock::now();
    playing.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);

    AudioOutputEngine starting(1.0, 0.12f, std::make_unique<PulseAudioSink>("Orvane", 300ms));
    t0 = std::chrono::steady_clock::now();
    try {
        starting.start();
        ADD_FAILURE() << "started against a server that does not answer";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "AudioOutputEngine");
        EXPECT_NE(e.description().find("did not answer in time"), std::string::npos) << e.description();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_FALSE(starting.isRunning());
}

// Without a server, and when the server goes away while playing.
class PulseAudioFailures : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("PULSE_SERVER");
        saved_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "no-such-socket").string()).c_str(), 1);
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("PULSE_SERVER", saved_->c_str(), 1);
        } else {
            ::unsetenv("PULSE_SERVER");
        }
    }
    test::TempDir dir_;
    std::optional<std::string> saved_;
};

TEST_F(PulseAudioFailures, NoServerFailsTheStartAndTheProbeSaysNo) {
    EXPECT_FALSE(AudioActivityMonitor::isAnyMicrophoneActive());
    AudioOutputEngine engine(1.0, 0.12f, std::make_unique<PulseAudioSink>());
    try {
        engine.start();
        FAIL() << "started without a server";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "AudioOutputEngine");
        EXPECT_NE(e.description().find("sound server"), std::string::npos) << e.description();
    }
    EXPECT_FALSE(engine.isRunning());
}

TEST_F(PulseAudioFailures, LostServerStopsTheStreamWithAnError) {
    ASSERT_TRUE(PulseDaemon::available()) << "pulseaudio is not installed (scripts/packages.txt lists it)";
    PulseDaemon daemon;
    daemon.useInThisProcess();
    AudioOutputEngine engine(20.0, 0.12f, std::make_unique<PulseAudioSink>());
    engine.ring().write(noise(5 * 48'000, 14));
    engine.start();
    ASSERT_TRUE(waitFor([&] { return engine.bufferedSeconds() < 4.9; }));
    EXPECT_FALSE(engine.sinkError().has_value());
    daemon.kill();
    ASSERT_TRUE(waitFor([&] { return engine.sinkError().has_value(); }));
    EXPECT_EQ(engine.sinkError()->domain(), "AudioOutputEngine");
    EXPECT_NE(engine.sinkError()->description().find("Lost connection"), std::string::npos)
        << engine.sinkError()->description();
    const auto t0 = std::chrono::steady_clock::now();
    engine.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST_F(PulseAudioFailures, AServerThatComesBackIsPlayedToAgain) {
    ASSERT_TRUE(PulseDaemon::available()) << "pulseaudio is not installed (scripts/packages.txt lists it)";
    PulseDaemon daemon;
    daemon.useInThisProcess();
    auto owned = std::make_unique<PulseAudioSink>();
    PulseAudioSink& sink = *owned;
    AudioOutputEngine engine(20.0, 0.12f, std::move(owned));
    engine.ring().write(noise(10 * 48'000, 17));
    engine.start();
    ASSERT_TRUE(waitFor([&] { return engine.bufferedSeconds() < 9.9; }));
    daemon.kill();
    ASSERT_TRUE(waitFor([&] { return engine.sinkReconnecting(); }));
    // Retries against no server fail at once and leave the queued audio where it was.
    std::this_thread::sleep_for(1200ms);
    const int64_t held = engine.ring().filled();
    EXPECT_TRUE(engine.sinkReconnecting());

    daemon.restart();
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return !engine.sinkReconnecting(); }, 20s)) << daemon.log();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
    RecordProperty("reconnect_seconds", std::to_string(seconds));
    EXPECT_TRUE(waitFor([&] { return engine.ring().filled() < held - 4'800; }));  // playing again
    EXPECT_FALSE(engine.sinkError().has_value());
    EXPECT_EQ(sink.connections(), 2);
    engine.stop();
}

}  // namespace
}  // namespace orvane
