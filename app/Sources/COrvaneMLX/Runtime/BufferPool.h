#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::mlx {

// Process-wide pool of array storage. A step builds and drops the same few small arrays
// every frame; their blocks come back here instead of going to the allocator.
// `clear_cache` hands the idle blocks back to the system.
class BufferPool {
public:
    static BufferPool& shared();

    // A 64-byte aligned, uninitialised block of at least `bytes`; it returns to the pool
    // when the last owner lets go.
    std::shared_ptr<void> allocate(std::size_t bytes);
    // Frees every idle block.
    void clear();
    std::size_t idleBytes() const;

private:
    BufferPool() = default;
    void release(void* block, std::size_t capacity);

    mutable std::mutex mutex_;
    std::map<std::size_t, std::vector<void*>> idle_;  // capacity → blocks
    std::size_t idleBytes_ = 0;
};

}  // namespace orvane::mlx
