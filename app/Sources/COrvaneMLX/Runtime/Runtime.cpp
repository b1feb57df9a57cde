/*
 * Frees the shared pool's idle blocks; blocks in use stay untouched.
 */
#include "COrvaneMLX/Runtime/Runtime.h"

#include "COrvaneMLX/Runtime/BufferPool.h"

namespace orvane::mlx {

void clear_cache() { BufferPool::shared().clear(); }

}  // namespace orvane::mlx
