#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioSink.h"
#include "Audio/NetworkOutput.h"
#include "Audio/StereoRingBuffer.h"

namespace orvane {

// Plays the generated stream: owns the playback ring and a pull-model sink whose real-time
// callback (render) takes audio from the ring, applies volume, microphone duck and pause
// as one gliding gain, and feeds a five-band level meter.
//
// A sink that loses its server says so (connectionLost); the engine then asks it to
// reconnect, first after 0.5 s and then at growing intervals up to 1.5 s, until it plays
// again or the engine stops, on its own thread ("orvane-output", running only between a
// start and its stop and asleep until a loss). sinkReconnecting() holds meanwhile.
//
// Threads: start, stop and setSink on one controlling thread at a time (the engine's
// worker); the setters, the readers and meterLevels on any thread; the producer writes to
// ring(); the sink's thread calls render. render only loads and stores atomics and the
// ring's samples, runs with denormals flushed to zero, and never allocates, blocks or makes
// a system call.
//
// Offline rendering: with a WavFileSink in its waiting mode the file receives exactly the
// frames written to the ring; call finishStream() after the last write, then
// waitUntilFinished() before stop().
class AudioOutputEngine final : public AudioRenderSource {
public:
    static constexpr int kBands = 5;
    using MeterLevels = std::array<double, kBands>;

    static constexpr std::chrono::milliseconds kFirstReconnectDelay{500};
    static constexpr std::chrono::milliseconds kLongestReconnectDelay{1'500};

    // Gain glide time constants, in samples at 48 kHz.
    static constexpr double kGlideSamples = 4'800.0;  // volume and duck changes: 0.1 s
    static constexpr double kFadeSamples = 480.0;     // pause, and fade-in from silence: 10 ms
    // The gain below which a stopping fade counts as silent (-60 dB).
    static constexpr float kStopGain = 1e-3f;

    // bufferSeconds: ring capacity. duckGain: gain while ducked, limited to [0, 1].
    // sink: the output; when absent, start() takes the one ORVANE_AUDIO_SINK names.
    AudioOutputEngine(double bufferSeconds, float duckGain, std::unique_ptr<AudioSink> sink = nullptr);
    ~AudioOutputEngine() override;

    AudioOutputEngine(const AudioOutputEngine&) = delete;
    AudioOutputEngine& operator=(const AudioOutputEngine&) = delete;

    // Starts the sink; idempotent while running. Throws the sink's orvane::Error
    // (domain "AudioOutputEngine"); the engine then stays stopped.
    void start();
    // Stops the sink, discards the buffered audio (the ring is reset, its underrun total
    // kept) and zeroes the meter. Idempotent while stopped.
    void stop();
    // Glides the output to silence for a stop, whatever pause, volume and duck say; the next
    // start plays again. Any thread; only stores an atomic.
    void beginFadeOut() noexcept;
    // Fades out (beginFadeOut) and stops once the fade has been rendered and the sink's
    // reported latency has passed, so the device has played it: a stop without a click.
    // An output that is already silent (paused or muted and faded) or whose sink is not
    // playing (reconnecting) stops at once. Waits at most `timeout` for a render thread
    // that a busy machine starves; false when it stopped without the fade having been heard.
    bool fadeOutAndStop(std::chrono::milliseconds timeout);
    bool isRunning() const noexcept { return running_.load(std::memory_order_acquire); }

    // Replaces the sink (for example with a NullSink after a failed start); stops first.
    void setSink(std::unique_ptr<AudioSink> sink);
    std::string sinkName() const;
    // A failure the running sink hit after starting (lost server connection, disk full).
    std::optional<Error> sinkError() const;
    // Whether the running sink lost its server and is being connected again.
    bool sinkReconnecting() const;
    // Times the device ran dry since the sink started (reported by the sound server).
    std::uint64_t deviceUnderflows() const;

    void setPaused(bool paused);
    // A slow fade to silence over `duration` (the sleep timer's end): the gain falls as the
    // square of the time left, so the level keeps falling, faster toward the end, and holds
    // at silence once there (nothing more is read from the ring) until cancelSleepFade. A
    // new fade continues from the level of one under way. Counted in rendered frames.
    void beginSleepFade(std::chrono::milliseconds duration);
    // Ends that fade, or the silence after it, gliding back to the target gain.
    void cancelSleepFade();
    // Whether the sleep fade has reached silence.
    bool isSleepFadedOut() const { return sleepFadedOut_.load(std::memory_order_acquire); }
    // Plays `samples` (mono, 48 kHz; the buffer must outlive the output) once, mixed over the
    // music at its volume and duck, also while the music is paused. A second call restarts it.
    void playCue(const std::vector<float>* samples);
    bool isPlayingCue() const { return cue_.load(std::memory_order_acquire) != nullptr; }
    void setVolume(float volume);  // limited to [0, 1]; NaN is 0
    void setDucked(bool ducked);
    bool isPaused() const;
    float volume() const;
    bool isDucked() const;
    float duckGain() const noexcept { return duckGain_; }

    StereoRingBuffer& ring() noexcept { return ring_; }
    const StereoRingBuffer& ring() const noexcept { return ring_; }
    double bufferedSeconds() const { return ring_.bufferedSeconds(); }
    int64_t underrunFrames() const { return ring_.underrunFramesCount(); }

    // Smoothed band levels 0…1, lowest band first.
    MeterLevels meterLevels() const;
    static constexpr double kMeterIdleSeconds = 2.0;
    // Zeroes the meter; only call while no render can run (stopped).
    void resetMeter();

    // Network outputs (a Snapcast server, an Icecast mount) hear what the device plays, after
    // volume, duck and pause, through their taps; they are started here, kept across starts
    // and stops, and ended with the engine. At most kMaxNetworkOutputs. Controlling thread.
    static constexpr std::size_t kMaxNetworkOutputs = 4;
    void addNetworkOutput(std::unique_ptr<NetworkOutput> output);
    std::vector<NetworkOutput::Status> networkOutputStatus() const;
    // What plays, for the outputs whose servers show a title. Any thread.
    void setStreamTitle(const std::string& title);

    // Test hook: runs on the controlling thread inside stop(), right after the ring's reset.
    void setStopHookForTesting(std::function<void()> hook) { stopHook_ = std::move(hook); }

    // Says no more audio will be written until the next start (offline rendering).
    void finishStream() noexcept { endOfStream_.store(true, std::memory_order_release); }
    // Waits until a finishing sink has written everything (true), or the timeout passed.
    bool waitUntilFinished(std::chrono::milliseconds timeout);

    // AudioRenderSource: the real-time callback and the offline pacing queries.
    void render(float* const* buffers, std::size_t bufferCount, std::size_t frameCount) noexcept override;
    std::size_t framesReady() const noexcept override;
    bool endOfStream() const noexcept override { return endOfStream_.load(std::memory_order_acquire); }
    bool isSilent() const noexcept override;
    // Faded out with a silent target (paused, muted, or at the end of a stop's fade): render
    // leaves the ring alone and writes zeros. Any thread.
    bool rendersOnlySilence() const noexcept;
    void connectionLost() noexcept override;

private:
    float applyGain(float* left, float* right, std::size_t n, float target, double tau) noexcept;
    // The gain render glides toward: 0 while paused, else volume × (duck gain if ducked).
    float targetGain() const noexcept;
    // Tells a sink that idles while silent that there may be sound again.
    void wakeSinkIfAudible();
    // Render thread: whether anyone read the meter within kMeterIdleSeconds; a meter nobody
    // reads (a daemon, a hidden popover) costs nothing and starts from zero when read again.
    bool meterInUse(std::size_t n) noexcept;
    void updateMeter(const float* left, const float* right, std::size_t n) noexcept;
    void decayMeter(std::size_t n) noexcept;
    // Takes a new sleep fade request; multiplies a block by the fade's gain.
    void takeSleepFadeRequest() noexcept;
    void applySleepFade(float* left, float* right, std::size_t n) noexcept;
    float sleepFadeFactor(std::int64_t position) const noexcept;
    void mixCue(float* left, float* right, std::size_t n) noexcept;

    StereoRingBuffer ring_;
    // Replaced only by setSink and a first start, both on the controlling thread; read on any
    // thread through a copy taken under sinkMutex_ (never held while the sink works).
    std::shared_ptr<AudioSink> sink() const;
    void replaceSink(std::shared_ptr<AudioSink> sink);
    mutable std::mutex sinkMutex_;
    std::shared_ptr<AudioSink> sink_;
    const float duckGain_;

    std::atomic<bool> paused_{false};
    std::atomic<float> volume_{1.0f};
    std::atomic<bool> ducked_{false};
    std::atomic<bool> fadingOut_{false};  // a stop's fade: silence until the next start
    std::atomic<bool> silentBeforeFade_{false};  // the output was silent when that fade began

    // The reconnect policy's thread and what it waits for.
    void startSupervisor(std::shared_ptr<AudioSink> sink);
    void stopSupervisor();
    void superviseConnection(const std::shared_ptr<AudioSink>& sink);
    std::thread supervisor_;
    std::mutex supervisorMutex_;
    std::condition_variable supervisorCond_;
    bool connectionLost_ = false;      // supervisorMutex_
    bool supervisorStopping_ = false;  // supervisorMutex_
    std::atomic<bool> reconnecting_{false};

    std::atomic<float> currentGain_{1.0f};  // written by the render thread only
    std::atomic<bool> running_{false};
    std::atomic<bool> endOfStream_{false};
    std::function<void()> stopHook_;

    // Sleep fade requests: frames (0 cancels) under a serial the render compares with its own.
    std::atomic<std::int64_t> sleepFadeRequestFrames_{0};
    std::atomic<std::uint32_t> sleepFadeRequestSerial_{0};
    std::atomic<bool> sleepFadedOut_{false};
    std::uint32_t sleepFadeSeenSerial_ = 0;  // render thread only, like the two below
    std::int64_t sleepFadeLength_ = 0;       // 0: no fade
    std::int64_t sleepFadePosition_ = 0;
    std::atomic<const std::vector<float>*> cue_{nullptr};
    std::atomic<std::uint32_t> cueSerial_{0};
    std::uint32_t cueSeenSerial_ = 0;  // render thread only, like the position
    std::size_t cuePosition_ = 0;

    std::array<float, 4> meterLP_{};  // render thread only; zeroed by resetMeter while stopped
    mutable std::atomic<std::uint32_t> meterReads_{0};
    std::uint32_t meterSeenReads_ = 0;      // render thread only, like the count below
    std::size_t framesSinceMeterRead_ = 0;

    // Owned here and never removed before the engine ends, so render may use a tap it loaded.
    mutable std::mutex networkMutex_;
    std::vector<std::unique_ptr<NetworkOutput>> networkOutputs_;
    std::array<std::atomic<AudioTap*>, kMaxNetworkOutputs> taps_{};
    std::array<std::atomic<float>, kBands> meterSmooth_{};
};

}  // namespace orvane
