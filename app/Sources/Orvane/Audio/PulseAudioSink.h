#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Audio/AudioSink.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace orvane {

// Plays through a PulseAudio server (also PipeWire through pipewire-pulse): one playback
// stream, 48 kHz float32 stereo, about 150 ms target latency, driven by libpulse's threaded
// main loop. The server is the one libpulse finds by itself (PULSE_SERVER, the session's
// runtime folder …); it is never spawned.
//
// While the source is silent (paused and faded out) the stream is corked, so the server can
// suspend the device; wake() has a helper thread uncork it. A lost connection is reported
// through runtimeError() and the source's connectionLost(); reconnect() connects again when
// the source's owner decides to.
//
// Threads: start, stop and reconnect on one controlling thread at a time; wake, the
// readers and the counters on any thread; the source is rendered under libpulse's main-loop
// lock (on its thread, and on the helper's when an uncork answers a request the stream
// corked on); the helper runs only between a start and its stop.
class PulseAudioSink final : public AudioSink {
public:
    // A radio needs no low latency (pause and duck fade on the ring): a larger buffer lets
    // the server and the render thread wake less often. A stream starts (and resumes) with
    // the short buffer, so the first sound comes quickly (the server holds a start back by
    // one block of the device's latency), and asks for the long one once it has played
    // kSteadyAfterSeconds.
    static constexpr int kStartLatencyMs = 150;
    static constexpr int kSteadyLatencyMs = 300;
    static constexpr double kSteadyAfterSeconds = 2.0;
    // Largest block rendered per callback step; larger requests are served in several.
    static constexpr std::size_t kMaxBlockFrames = 4'096;
    static constexpr std::chrono::milliseconds kConnectTimeout{5'000};

    // connectTimeout bounds the wait for the server to accept the connection and the stream.
    explicit PulseAudioSink(std::string applicationName = "Orvane",
                            std::chrono::milliseconds connectTimeout = kConnectTimeout);
    ~PulseAudioSink() override;

    void start(AudioRenderSource& source) override;
    void stop() override;
    std::optional<Error> runtimeError() const override;
    bool reconnect() override;
    std::uint64_t deviceUnderflows() const override { return underflows_.load(std::memory_order_relaxed); }
    // The stream's latency as the server measures it now (its buffer and the device's),
    // asked for on each call and waited for at most kLatencyQueryTimeout; else the target
    // length the server granted (about kStartLatencyMs, then kSteadyLatencyMs).
    std::chrono::microseconds latency() const override;
    static constexpr std::chrono::milliseconds kLatencyQueryTimeout{250};
    // The length of the playback buffer the server granted last.
    std::chrono::microseconds bufferLength() const noexcept {
        return std::chrono::microseconds(latencyMicroseconds_.load(std::memory_order_relaxed));
    }
    void wake() override;
    std::string name() const override { return "pulse"; }

    // Connections made since the start, the first included.
    int connections() const noexcept { return connections_.load(); }

private:
    struct Callbacks;

    void connect();  // connectionMutex_ held
    void waitForReady();
    void teardown();  // connectionMutex_ held
    void serveWakes();
    void connectionLost();
    void recordFailure(const std::string& description);
    void writeRequested(std::size_t bytes);
    void cork();
    void uncork();
    void askForBuffer(int latencyMs);  // main-loop lock held
    void noteGrantedBuffer(pa_stream* stream);  // main-loop lock held

    std::string applicationName_;
    std::chrono::milliseconds connectTimeout_;
    AudioRenderSource* source_ = nullptr;
    std::unique_ptr<float[]> left_, right_;

    // The connection's objects; replaced under connectionMutex_, used on the main loop.
    mutable std::mutex connectionMutex_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool corked_ = false;  // main-loop lock held
    bool steadyBuffer_ = false;              // main-loop lock held: the long buffer is asked for
    std::size_t framesUntilSteadyBuffer_ = 0;  // main-loop lock held
    mutable bool latencyQueryExpired_ = false;  // main-loop lock held

    std::atomic<bool> failed_{false};
    std::atomic<bool> playing_{false};  // connected: failures now are losses
    std::atomic<std::uint64_t> underflows_{0};
    std::atomic<std::int64_t> latencyMicroseconds_{kStartLatencyMs * 1'000};
    std::atomic<int> connections_{0};
    mutable std::mutex errorMutex_;
    std::optional<Error> error_;

    // The helper that uncorks on wake().
    std::mutex wakeMutex_;
    std::condition_variable wakeCond_;
    bool stopping_ = false;
    bool wakeRequested_ = false;
    bool serving_ = false;
    std::thread waker_;
};

}  // namespace orvane
