#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

// A copy of what the local output plays, after volume, duck and pause, for outputs beyond this
// machine's device (a Snapcast server, an Icecast mount). Whatever their number, the music is
// generated once.
//
// Threads: one writer, the output's real-time render callback, which only copies samples and
// stores atomics; one reader, the network output's own thread. When the reader falls behind by
// the whole capacity, the newest frames are dropped and counted, never waited for.
class AudioTap {
public:
    explicit AudioTap(double capacitySeconds = 2.0);
    AudioTap(const AudioTap&) = delete;
    AudioTap& operator=(const AudioTap&) = delete;

    // Writer: appends what fits of `frameCount` frames.
    void write(const float* left, const float* right, std::size_t frameCount) noexcept;
    // Reader: moves up to `maxFrames` frames, interleaved left, right, into `interleaved`;
    // returns how many.
    std::size_t read(float* interleaved, std::size_t maxFrames) noexcept;
    // Reader: forgets what is queued (after a reconnect, stale audio is never sent).
    void discard() noexcept;

    std::size_t available() const noexcept;
    std::uint64_t droppedFrames() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    const std::size_t capacity_;
    std::vector<float> samples_;  // interleaved
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace orvane
