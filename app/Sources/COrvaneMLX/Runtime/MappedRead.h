#pragma once

#include <cstddef>

namespace orvane::mlx {

// Copies `size` bytes out of a file mapping. When the file has shrunk under the mapping
// (truncated or copied over while in use) the read faults; this returns false then instead
// of letting SIGBUS end the process. Safe from any thread; `to` may be partly written on
// failure. Weights too large to copy at load stay in the mapping and are read through this.
bool copy_from_mapping(void* to, const void* from, std::size_t size) noexcept;

}  // namespace orvane::mlx
