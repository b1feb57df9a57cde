#include "Audio/StereoRingBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace orvane {

namespace {
// Above this the frame count would overflow in the conversion or the buffer's byte size.
constexpr double kLargestFrames = static_cast<double>(std::numeric_limits<int64_t>::max() / (2 * sizeof(float)));

int64_t framesFor(double seconds) {
    double frames = seconds * static_cast<double>(StereoRingBuffer::kSampleRate);
    // NaN and absurd sizes fall back to the minimum rather than overflowing.
    if (!(frames >= static_cast<double>(StereoRingBuffer::kMinimumFrames)) || !(frames <= kLargestFrames)) {
        return StereoRingBuffer::kMinimumFrames;
    }
    return static_cast<int64_t>(frames);
}
}  // namespace

StereoRingBuffer::StereoRingBuffer(double capacitySeconds)
    : capacityFrames_(framesFor(capacitySeconds)),
      buf_(std::make_unique<float[]>(static_cast<std::size_t>(2 * capacityFrames_))) {}

void StereoRingBuffer::write(std::span<const float> interleaved) {
    if (interleaved.size() < 2) return;
    const int64_t frames = static_cast<int64_t>(interleaved.size() / 2);
    const int64_t skip = std::max<int64_t>(0, frames - capacityFrames_);
    const int64_t n = frames - skip;
    const float* src = interleaved.data() + 2 * skip;

    std::lock_guard guard(lock_);
    primed_ = true;
    const int64_t firstPart = std::min(capacityFrames_ - writePos_, n);
    std::memcpy(buf_.get() + 2 * writePos_, src, static_cast<std::size_t>(2 * firstPart) * sizeof(float));
    std::memcpy(buf_.get(), src + 2 * firstPart, static_cast<std::size_t>(2 * (n - firstPart)) * sizeof(float));
    writePos_ = (writePos_ + n) % capacityFrames_;
    const int64_t excess = filled_ + n - capacityFrames_;
    if (excess > 0) readPos_ = (readPos_ + excess) % capacityFrames_;
    filled_ = std::min(filled_ + n, capacityFrames_);
}

void StereoRingBuffer::readNonInterleaved(float* left, float* right, std::size_t frameCount) {
    std::lock_guard guard(lock_);
    const int64_t n = std::min<int64_t>(filled_, static_cast<int64_t>(frameCount));
    const float* frame = buf_.get() + 2 * readPos_;
    int64_t pos = readPos_;
    for (int64_t i = 0; i < n; ++i) {
        left[i] = frame[0];
        right[i] = frame[1];
        if (++pos == capacityFrames_) {
            pos = 0;
            frame = buf_.get();
        } else {
            frame += 2;
        }
    }
    readPos_ = pos;
    filled_ -= n;
    const auto missing = static_cast<int64_t>(frameCount) - n;
    if (missing > 0) {
        std::fill(left + n, left + frameCount, 0.0f);
        std::fill(right + n, right + frameCount, 0.0f);
        if (primed_) underrunFramesCount_ += missing;
    }
}

void StereoRingBuffer::reset() {
    std::lock_guard guard(lock_);
    readPos_ = writePos_ = filled_ = 0;
    primed_ = false;
}

int64_t StereoRingBuffer::filled() const {
    std::lock_guard guard(lock_);
    return filled_;
}

int64_t StereoRingBuffer::underrunFramesCount() const {
    std::lock_guard guard(lock_);
    return underrunFramesCount_;
}

bool StereoRingBuffer::primed() const {
    std::lock_guard guard(lock_);
    return primed_;
}

int64_t StereoRingBuffer::writePos() const {
    std::lock_guard guard(lock_);
    return writePos_;
}

int64_t StereoRingBuffer::readPos() const {
    std::lock_guard guard(lock_);
    return readPos_;
}

}  // namespace orvane
