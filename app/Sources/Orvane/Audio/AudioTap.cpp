/*
 * A lock-free ring of stereo frames between one writing and one reading thread. Both counters only
 * grow: their difference is the fill level, and a counter modulo the capacity is a place in the
 * ring. Each side stores its own counter with release after it has finished with the samples and
 * loads the other's with acquire, so neither touches frames the other still holds.
 */
#include "Audio/AudioTap.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {
constexpr double kSampleRate = 48'000.0;
}

AudioTap::AudioTap(double capacitySeconds)
    : capacity_(static_cast<std::size_t>(std::max(1.0, std::ceil(capacitySeconds * kSampleRate)))),
      samples_(2 * capacity_, 0.0f) {}

void AudioTap::write(const float* left, const float* right, std::size_t frameCount) noexcept {
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    // Cannot wrap below zero, since the writer never goes further than the room left. With
    // capacity 96,000, written 100,000 and read 10,000, 6,000 frames fit.
    const std::size_t room = capacity_ - static_cast<std::size_t>(written - read);
    const std::size_t n = std::min(room, frameCount);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = 2 * static_cast<std::size_t>((written + i) % capacity_);
        samples_[at] = left[i];
        samples_[at + 1] = right[i];
    }
    // Must follow the copy: published earlier, the count would let the reader take frames not yet
    // filled in.
    written_.store(written + n, std::memory_order_release);
    if (n < frameCount) dropped_.fetch_add(frameCount - n, std::memory_order_relaxed);
}

std::size_t AudioTap::read(float* interleaved, std::size_t maxFrames) noexcept {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    const std::size_t n = std::min(static_cast<std::size_t>(written - read), maxFrames);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = 2 * static_cast<std::size_t>((read + i) % capacity_);
        interleaved[2 * i] = samples_[at];
        interleaved[2 * i + 1] = samples_[at + 1];
    }
    read_.store(read + n, std::memory_order_release);
    return n;
}

void AudioTap::discard() noexcept { read_.store(written_.load(std::memory_order_acquire), std::memory_order_release); }

std::size_t AudioTap::available() const noexcept {
    return static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
}

}  // namespace orvane
