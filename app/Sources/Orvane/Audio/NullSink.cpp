#include "Audio/NullSink.h"

#include <chrono>

namespace orvane {

NullSink::~NullSink() { stop(); }

void NullSink::start(AudioRenderSource& source) {
    if (thread_.joinable()) return;
    left_ = std::make_unique<float[]>(kBlockFrames);
    right_ = std::make_unique<float[]>(kBlockFrames);
    stopRequested_ = false;
    thread_ = std::thread([this, &source] { run(source); });
}

void NullSink::stop() {
    if (!thread_.joinable()) return;
    stopRequested_ = true;
    thread_.join();
}

// One block per period on absolute deadlines, so the pace does not drift with the time
// the render takes.
void NullSink::run(AudioRenderSource& source) {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(kBlockFrames) / kSampleRate));
    float* buffers[2] = {left_.get(), right_.get()};
    auto deadline = Clock::now();
    while (!stopRequested_.load(std::memory_order_relaxed)) {
        source.render(buffers, 2, kBlockFrames);
        deadline += period;
        std::this_thread::sleep_until(deadline);
    }
}

}  // namespace orvane
