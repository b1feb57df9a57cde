#include "Audio/NullSink.h"

#include <pthread.h>

#include <chrono>

namespace orvane {

NullSink::~NullSink() { stop(); }

void NullSink::start(AudioRenderSource& source) {
    if (thread_.joinable()) return;
    left_ = std::make_unique<float[]>(kBlockFrames);
    right_ = std::make_unique<float[]>(kBlockFrames);
    stopRequested_ = false;
    thread_ = std::thread([this, &source] { run(source); });
    // Its own name, not the starting thread's, so that profiles tell the two apart.
    pthread_setname_np(thread_.native_handle(), "orvane-null");
}

void NullSink::stop() {
    if (!thread_.joinable()) return;
    {
        // Setting the flag under the mutex keeps the notification from falling between run's
        // predicate check and its wait.
        std::lock_guard guard(mutex_);
        stopRequested_ = true;
    }
    wakeCond_.notify_all();
    thread_.join();
}

void NullSink::wake() {
    {
        std::lock_guard guard(mutex_);
        woken_ = true;
    }
    wakeCond_.notify_all();
}

// One block per period on absolute deadlines, so the pace does not drift with the time
// the render takes.
void NullSink::run(AudioRenderSource& source) {
    using Clock = std::chrono::steady_clock;
    // 512 frames at 48 kHz last about 10.67 ms.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(kBlockFrames) / kSampleRate));
    float* buffers[2] = {left_.get(), right_.get()};
    auto deadline = Clock::now();
    while (!stopRequested_.load(std::memory_order_relaxed)) {
        if (source.isSilent()) {
            std::unique_lock guard(mutex_);
            wakeCond_.wait(guard, [this] { return woken_ || stopRequested_.load(); });
            woken_ = false;
            // Without a fresh deadline, the time spent asleep would be made up in a burst of
            // blocks.
            deadline = Clock::now();
            continue;
        }
        source.render(buffers, 2, kBlockFrames);
        deadline += period;
        std::this_thread::sleep_until(deadline);
    }
}

}  // namespace orvane
