#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "COrvaneMLX/Runtime/Array.h"

namespace orvane::mlx {

using TensorMap = std::map<std::string, Array>;
using Metadata = std::map<std::string, std::string>;

// A step function compiled into the runtime. An imported function file names its kernel
// and carries its weights; `step` honours the bridge's contract: inputs in the bridge's
// order, outputs audio first (float32 [2, 1920] planar), then the optional token output,
// then the new state. Failures throw std::exception with a description.
class Kernel {
public:
    virtual ~Kernel() = default;
    virtual std::vector<Array> step(const std::vector<Array>& inputs) = 0;
};

// Builds a kernel from the function file's metadata (kernel settings as text) and weights.
// It may keep the weight arrays. Weights loaded from a file are memory of their own, except
// very large ones (over 16 MiB), which view the file's mapping: read those only through
// copy_from_mapping (Runtime/MappedRead.h), so a file truncated under them is an error.
using KernelFactory = std::function<std::unique_ptr<Kernel>(const Metadata& metadata, const TensorMap& weights)>;

// The process-wide kernel registry. Registering a name twice replaces the earlier factory.
void registerKernel(const std::string& name, KernelFactory factory);
const KernelFactory* findKernel(const std::string& name);

}  // namespace orvane::mlx

// Registers a kernel at start-up from its own source file.
#define ORVANE_REGISTER_KERNEL(tag, name, factory)                                   \
    namespace {                                                                      \
    const bool tag##KernelRegistered = (::orvane::mlx::registerKernel(name, factory), true); \
    }
