#pragma once

#include <atomic>
#include <thread>

namespace orvane {

// The lightest mutual exclusion we have: a test-and-test-and-set spin lock without any
// fairness queue. Critical sections guarded by it are a few field copies or one bounded
// block copy, so a waiter spins briefly and never enters the kernel; only when the holder
// has been descheduled for a long time does the waiter give up its time slice.
// Satisfies Lockable, so std::lock_guard works with it.
class UnfairLock {
public:
    void lock() noexcept {
        for (unsigned spins = 0; flag_.exchange(true, std::memory_order_acquire); ) {
            while (flag_.load(std::memory_order_relaxed)) {
                if (++spins < kSpinsBeforeYield) {
                    pause();
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }

    bool try_lock() noexcept {
        return !flag_.load(std::memory_order_relaxed) && !flag_.exchange(true, std::memory_order_acquire);
    }

    void unlock() noexcept { flag_.store(false, std::memory_order_release); }

private:
    // About a millisecond of spinning on current hardware.
    static constexpr unsigned kSpinsBeforeYield = 1u << 16;

    static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::atomic<bool> flag_{false};
};

}  // namespace orvane
