#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "Audio/UnfairLock.h"

namespace orvane {

// Fixed-size circular buffer of interleaved stereo frames at 48 kHz between the generation
// worker (one writer) and the render callback (one reader). A dry read is padded with
// silence and, once the first write has primed the buffer, counted as underrun; an
// overflowing write discards the oldest frames. Every access is one short critical section
// under an unfair lock; nothing allocates after construction.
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
    void readNonInterleaved(float* left, float* right, std::size_t frameCount);

    // Empties the buffer and clears the primed state; the underrun total is kept.
    void reset();

    int64_t capacityFrames() const noexcept { return capacityFrames_; }
    int64_t filled() const;
    int64_t underrunFramesCount() const;
    double bufferedSeconds() const { return static_cast<double>(filled()) / kSampleRate; }
    bool primed() const;
    int64_t writePos() const;
    int64_t readPos() const;

private:
    const int64_t capacityFrames_;
    std::unique_ptr<float[]> buf_;
    int64_t readPos_ = 0;
    int64_t writePos_ = 0;
    int64_t filled_ = 0;
    bool primed_ = false;
    int64_t underrunFramesCount_ = 0;
    mutable UnfairLock lock_;
};

}  // namespace orvane
