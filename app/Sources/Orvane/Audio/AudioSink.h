#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Shell/Error.h"

namespace orvane {

// What a sink pulls from: the output engine's render callback and, for sinks that are not
// tied to a clock, how much audio is waiting.
class AudioRenderSource {
public:
    virtual ~AudioRenderSource() = default;

    // Real-time: fills `frameCount` frames into buffers[0] (left) and buffers[1] (right).
    // Never allocates, blocks or makes a system call.
    virtual void render(float* const* buffers, std::size_t bufferCount, std::size_t frameCount) noexcept = 0;

    // Frames that can be rendered right now without padding with silence. Called on the
    // render thread.
    virtual std::size_t framesReady() const noexcept = 0;
    // True once the producer has said no more audio will be queued.
    virtual bool endOfStream() const noexcept = 0;
    // True while render produces only silence and will until the sink is woken (paused and
    // faded out, or nothing queued yet): a sink may then stop asking (cork its stream) until
    // wake().
    virtual bool isSilent() const noexcept { return false; }
    // The sink lost its server after a successful start: its stream has stopped and its
    // runtimeError() says why. Called on the sink's own thread (never inside render); only
    // hands over. Whether and when to connect again is the source's decision (reconnect()).
    virtual void connectionLost() noexcept {}
};

// One audio output backend: 48 kHz, stereo, float32, pulled in planar left/right blocks by
// the sink's own real-time thread. A sink only starts, stops and calls back.
class AudioSink {
public:
    static constexpr int kSampleRate = 48'000;
    static constexpr int kChannels = 2;

    virtual ~AudioSink() = default;

    // Starts pulling from `source` (which outlives the sink's running time).
    // Failure throws orvane::Error (domain "AudioOutputEngine") and leaves the sink stopped.
    virtual void start(AudioRenderSource& source) = 0;
    // Stops pulling; when it returns, the source is no longer called. Idempotent.
    virtual void stop() = 0;

    // A failure after a successful start (for example a lost server connection), which has
    // stopped the stream. Empty while all is well.
    virtual std::optional<Error> runtimeError() const { return std::nullopt; }
    // After the source heard connectionLost(): one attempt to connect again and go on
    // pulling from the same source; true once it plays (runtimeError() is then empty). Never
    // called together with start or stop. Sinks without a server keep the default.
    virtual bool reconnect() { return false; }
    // How long audio rendered now takes to reach the device: what the sink and its server
    // hold ahead of playback. Any thread.
    virtual std::chrono::microseconds latency() const { return std::chrono::microseconds(0); }
    // Times the device ran out of audio since the start.
    virtual std::uint64_t deviceUnderflows() const { return 0; }

    // The source may be audible again: a sink idling on isSilent() resumes pulling.
    // Any thread; never blocks for long.
    virtual void wake() {}

    // Waits until the sink has written out everything up to the source's end of stream
    // (only file sinks ever finish; others return false after the timeout).
    virtual bool waitUntilFinished(std::chrono::milliseconds timeout) { (void)timeout; return false; }

    virtual std::string name() const = 0;

    // The sink chosen by ORVANE_AUDIO_SINK: "pulse" (default, also when unset or empty),
    // "null", or "file:PATH" (a WAV file written at the pace of generation). Anything else
    // throws a usage error naming the accepted values.
    static std::unique_ptr<AudioSink> fromEnvironment();
    static std::unique_ptr<AudioSink> fromDescription(const std::string& description);
};

}  // namespace orvane
