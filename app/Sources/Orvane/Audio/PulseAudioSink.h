#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Audio/AudioSink.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace orvane {

// Plays through a PulseAudio server (also PipeWire through pipewire-pulse): one playback
// stream, 48 kHz float32 stereo, about 50 ms target latency, driven by libpulse's threaded
// main loop. The server is the one libpulse finds by itself (PULSE_SERVER, the session's
// runtime folder …); it is never spawned. A lost connection ends the stream and is
// reported through runtimeError().
class PulseAudioSink final : public AudioSink {
public:
    static constexpr int kTargetLatencyMs = 50;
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
    std::string name() const override { return "pulse"; }

private:
    struct Callbacks;

    void connect();
    void waitForReady();
    void teardown();
    void recordFailure(const std::string& description);
    void writeRequested(std::size_t bytes);

    std::string applicationName_;
    std::chrono::milliseconds connectTimeout_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    AudioRenderSource* source_ = nullptr;
    std::unique_ptr<float[]> left_, right_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> playing_{false};  // started successfully: failures now are losses
    mutable std::mutex errorMutex_;
    std::optional<Error> error_;
};

}  // namespace orvane
