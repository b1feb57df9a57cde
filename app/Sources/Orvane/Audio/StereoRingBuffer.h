#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace orvane {

// Fixed-size circular buffer of interleaved stereo frames at 48 kHz between one producer
// (the generation worker) and one consumer (the render callback). Wait-free: both sides
// only load and store atomics, and neither ever waits for the other. The positions are
// running frame counts; the producer publishes its write count with release, the consumer
// its read count. A dry read is padded with silence and, once the first write has primed
// the buffer, counted as underrun. An overflowing write overwrites the oldest frames, which
// the next read skips. Nothing allocates after construction.
//
// Threads: write, truncateAhead and reset on the producer (reset only while no read can
// run); readNonInterleaved on the consumer; the readers of the counters anywhere.
class StereoRingBuffer {
public:
    static constexpr int64_t kSampleRate = 48'000;
    static constexpr int64_t kMinimumFrames = 4'800;

    // Capacity: max(0.1 s, capacitySeconds) truncated to whole frames.
    explicit StereoRingBuffer(double capacitySeconds);

    StereoRingBuffer(const StereoRingBuffer&) = delete;
    StereoRingBuffer& operator=(const StereoRingBuffer&) = delete;

    // Appends interleaved left/right samples; an odd trailing float is ignored, and fewer
    // than two floats change nothing (not even the primed state).
    void write(std::span<const float> interleaved);

    // Moves up to frameCount frames into two channel buffers (each at least frameCount long);
    // the shortfall becomes silence and counts as underrun while primed.
    void readNonInterleaved(float* left, float* right, std::size_t frameCount) noexcept;

    // Drops the queued frames beyond the first `keepFrames` still to be read, so the next
    // write follows them. Up to tail.size() / 2 of the dropped frames (oldest first) are
    // copied interleaved into `tail`, for a crossfade; returns how many frames were copied.
    std::size_t truncateAhead(int64_t keepFrames, std::span<float> tail);

    // Empties the buffer and clears the primed state; the underrun total is kept.
    void reset();

    // Runs inside the write that primes the buffer (the first since construction or a
    // reset), once its frames are published. Set before any write.
    void setPrimedHandler(std::function<void()> handler) { primedHandler_ = std::move(handler); }

    // Test hook: runs inside write(), after the samples are stored and before they are
    // published (a producer pre-empted mid-write).
    void setWriteHookForTesting(std::function<void()> hook) { writeHook_ = std::move(hook); }

    int64_t capacityFrames() const noexcept { return capacityFrames_; }
    int64_t filled() const noexcept;
    int64_t underrunFramesCount() const noexcept { return underrunFrames_.load(std::memory_order_relaxed); }
    double bufferedSeconds() const noexcept { return static_cast<double>(filled()) / kSampleRate; }
    bool primed() const noexcept { return primed_.load(std::memory_order_acquire); }
    int64_t writePos() const noexcept { return written_.load(std::memory_order_acquire) % capacityFrames_; }
    int64_t readPos() const noexcept { return read_.load(std::memory_order_acquire) % capacityFrames_; }

private:
    // Samples are relaxed atomics so that a read racing an overflowing write is well defined.
    using Sample = std::atomic<float>;
    static_assert(Sample::is_always_lock_free);

    Sample& at(int64_t frame, int channel) noexcept { return buf_[2 * (frame % capacityFrames_) + channel]; }

    const int64_t capacityFrames_;
    std::unique_ptr<Sample[]> buf_;
    std::atomic<int64_t> written_{0};  // frames ever written (producer)
    std::atomic<int64_t> read_{0};     // frames ever consumed or skipped (consumer)
    std::atomic<bool> primed_{false};
    std::atomic<int64_t> underrunFrames_{0};
    std::function<void()> writeHook_;  // producer only
    std::function<void()> primedHandler_;  // producer only
};

}  // namespace orvane
