#pragma once

// The array runtime behind the inference bridge, in one include.
#include "COrvaneMLX/Runtime/Array.h"
#include "COrvaneMLX/Runtime/CompileCache.h"
#include "COrvaneMLX/Runtime/ImportedFunction.h"
#include "COrvaneMLX/Runtime/Kernel.h"
#include "COrvaneMLX/Runtime/Safetensors.h"

namespace orvane::mlx {

// Arrays are eager, so evaluation has nothing left to do; kept so callers state where they
// need results.
inline void eval(const std::vector<Array>&) {}
inline void eval(const Array&) {}

// Returns idle pooled array storage to the system.
void clear_cache();

}  // namespace orvane::mlx
