/*
 * Hands out aligned memory blocks and keeps returned ones for reuse, grouped by rounded capacity.
 * A request is rounded up, served from the idle list of exactly that capacity or else from the
 * system, and wrapped in a shared pointer whose deleter gives the block back. The idle lists and
 * their byte total change together under one mutex.
 */
#include "COrvaneMLX/Runtime/BufferPool.h"

#include <bit>
#include <cstdlib>
#include <new>

namespace orvane::mlx {

namespace {
constexpr std::size_t alignment = 64;
constexpr std::size_t largestPooledBlock = std::size_t{1} << 20;  // larger blocks go straight back
constexpr std::size_t poolLimit = std::size_t{64} << 20;          // idle bytes kept at most

// Rounding lets nearby sizes share a list: 0 to 64 bytes give 64, 100 gives 128, and above 1 MiB
// only the next multiple of 64 is taken, so 1048577 gives 1048640. The result is a multiple of 64,
// as aligned_alloc requires.
std::size_t capacityFor(std::size_t bytes) {
    if (bytes <= alignment) return alignment;
    if (bytes > largestPooledBlock) return (bytes + alignment - 1) / alignment * alignment;
    return std::bit_ceil(bytes);
}
}  // namespace

BufferPool& BufferPool::shared() {
    // Never destroyed: arrays held in static objects may return their blocks at exit.
    static BufferPool* pool = new BufferPool();
    return *pool;
}

std::shared_ptr<void> BufferPool::allocate(std::size_t bytes) {
    // Keeps the rounding in capacityFor from overflowing.
    if (bytes > (std::size_t{1} << 62)) throw std::bad_alloc();
    const std::size_t capacity = capacityFor(bytes);
    void* block = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = idle_.find(capacity);
        if (it != idle_.end() && !it->second.empty()) {
            block = it->second.back();
            it->second.pop_back();
            idleBytes_ -= capacity;
        }
    }
    if (block == nullptr) {
        block = std::aligned_alloc(alignment, capacity);
        if (block == nullptr) throw std::bad_alloc();
    }
    return std::shared_ptr<void>(block, [this, capacity](void* b) { release(b, capacity); });
}

void BufferPool::release(void* block, std::size_t capacity) {
    if (capacity <= largestPooledBlock) {
        std::lock_guard lock(mutex_);
        if (idleBytes_ + capacity <= poolLimit) {
            try {
                // push_back may throw, so the byte total is raised only once the block is in the
                // list.
                idle_[capacity].push_back(block);
                idleBytes_ += capacity;
                return;
            } catch (const std::bad_alloc&) {
                // no room to remember the block: free it below
            }
        }
    }
    std::free(block);
}

void BufferPool::clear() {
    // Swapping the map out lets the frees run without holding the lock.
    std::map<std::size_t, std::vector<void*>> blocks;
    {
        std::lock_guard lock(mutex_);
        blocks.swap(idle_);
        idleBytes_ = 0;
    }
    for (auto& [capacity, list] : blocks) {
        for (void* b : list) std::free(b);
    }
}

std::size_t BufferPool::idleBytes() const {
    std::lock_guard lock(mutex_);
    return idleBytes_;
}

}  // namespace orvane::mlx
