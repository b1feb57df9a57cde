/*
 * Passes stereo frames from one writing thread to one reading thread without locks, using two
 * running frame counts that are taken modulo the capacity to find a slot. write() stores samples
 * and then raises written_; readNonInterleaved() loads written_, copies what lies between the
 * counts and then moves read_. truncateAhead() lowers written_ again, so the code allows for a
 * read count that is ahead of it.
 */
#include "Audio/StereoRingBuffer.h"

#include <algorithm>
#include <limits>

namespace orvane {

namespace {
// Above this the frame count would overflow in the conversion or the buffer's byte size.
constexpr double kLargestFrames = static_cast<double>(std::numeric_limits<int64_t>::max() / (2 * sizeof(float)));

// Half a second gives 24,000 frames; 0.05 s gives 2,400, below the minimum, and becomes 4,800. The
// comparisons are negated because NaN fails both.
int64_t framesFor(double seconds) {
    double frames = seconds * static_cast<double>(StereoRingBuffer::kSampleRate);
    // NaN and absurd sizes fall back to the minimum rather than overflowing.
    if (!(frames >= static_cast<double>(StereoRingBuffer::kMinimumFrames)) || !(frames <= kLargestFrames)) {
        return StereoRingBuffer::kMinimumFrames;
    }
    return static_cast<int64_t>(frames);
}

constexpr auto relaxed = std::memory_order_relaxed;
}  // namespace

StereoRingBuffer::StereoRingBuffer(double capacitySeconds)
    : capacityFrames_(framesFor(capacitySeconds)),
      buf_(std::make_unique<Sample[]>(static_cast<std::size_t>(2 * capacityFrames_))) {
    for (int64_t i = 0; i < 2 * capacityFrames_; ++i) buf_[i].store(0.0f, relaxed);
}

void StereoRingBuffer::write(std::span<const float> interleaved) {
    if (interleaved.size() < 2) return;
    const int64_t frames = static_cast<int64_t>(interleaved.size() / 2);
    // A block longer than the buffer keeps only its end, and written_ counts only that: at
    // capacity 4,800, a block of 5,000 skips 200.
    const int64_t skip = std::max<int64_t>(0, frames - capacityFrames_);
    const float* src = interleaved.data() + 2 * skip;

    const int64_t w = written_.load(relaxed);
    int64_t slot = w % capacityFrames_;
    for (int64_t i = skip; i < frames; ++i, src += 2) {
        buf_[2 * slot].store(src[0], relaxed);
        buf_[2 * slot + 1].store(src[1], relaxed);
        if (++slot == capacityFrames_) slot = 0;
    }
    if (writeHook_) writeHook_();
    // Release pairs with the reader's acquire load: whoever sees the new count also sees the
    // samples stored above.
    written_.store(w + frames - skip, std::memory_order_release);
    if (!primed_.exchange(true, std::memory_order_acq_rel) && primedHandler_) primedHandler_();
}

void StereoRingBuffer::readNonInterleaved(float* left, float* right, std::size_t frameCount) noexcept {
    const int64_t w = written_.load(std::memory_order_acquire);
    // Overwritten frames are skipped; a producer that dropped frames below our position
    // (truncateAhead) leaves nothing to read until it writes past us again.
    const int64_t r = std::max(read_.load(relaxed), w - capacityFrames_);
    const int64_t n = std::clamp<int64_t>(w - r, 0, static_cast<int64_t>(frameCount));
    int64_t slot = r % capacityFrames_;
    for (int64_t i = 0; i < n; ++i) {
        left[i] = buf_[2 * slot].load(relaxed);
        right[i] = buf_[2 * slot + 1].load(relaxed);
        if (++slot == capacityFrames_) slot = 0;
    }
    // Skipped frames count as consumed: with capacity 4,800, read_ at 4,000 and w at 10,000,
    // reading starts at 5,200 and 480 frames leave read_ at 5,680.
    read_.store(r + n, std::memory_order_release);
    const auto missing = static_cast<int64_t>(frameCount) - n;
    if (missing > 0) {
        std::fill(left + n, left + frameCount, 0.0f);
        std::fill(right + n, right + frameCount, 0.0f);
        if (primed_.load(std::memory_order_acquire)) underrunFrames_.fetch_add(missing, relaxed);
    }
}

std::size_t StereoRingBuffer::truncateAhead(int64_t keepFrames, std::span<float> tail) {
    const int64_t w = written_.load(relaxed);
    const int64_t r = std::max(read_.load(std::memory_order_acquire), w - capacityFrames_);
    // With r at 1,000, w at 3,000 and 480 to keep, the next write starts at 1,480; a tail of 960
    // floats receives the first 480 of the 1,520 dropped frames.
    const int64_t keepUntil = r + std::max<int64_t>(0, keepFrames);
    if (keepUntil >= w) return 0;
    const int64_t copied = std::min<int64_t>(w - keepUntil, static_cast<int64_t>(tail.size() / 2));
    for (int64_t i = 0; i < copied; ++i) {
        tail[2 * i] = at(keepUntil + i, 0).load(relaxed);
        tail[2 * i + 1] = at(keepUntil + i, 1).load(relaxed);
    }
    written_.store(keepUntil, std::memory_order_release);
    return static_cast<std::size_t>(copied);
}

void StereoRingBuffer::reset() {
    read_.store(0, relaxed);
    written_.store(0, relaxed);
    primed_.store(false, std::memory_order_release);
}

int64_t StereoRingBuffer::filled() const noexcept {
    const int64_t w = written_.load(std::memory_order_acquire);
    // The two loads are not one snapshot, and an overflow leaves w - r above the capacity until
    // the next read, hence the clamp.
    const int64_t r = read_.load(std::memory_order_acquire);
    return std::clamp<int64_t>(w - r, 0, capacityFrames_);
}

}  // namespace orvane
