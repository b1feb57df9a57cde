#pragma once

#include <filesystem>
#include <string>

#include "COrvaneMLX/Runtime/Kernel.h"
#include "Support/TestSupport.h"

namespace orvane::test {

// A function file for a kernel and a state file, written into a fresh folder.
struct ModelFiles {
    TempDir dir;
    std::string function;
    std::string state;
};

// The contract kernel with `settings`; a state file with `stateMetadata` and a counter
// state_0 = 0 plus state_1 (float32 [4]) unless `stateTensors` is given.
std::unique_ptr<ModelFiles> contractModel(const mlx::Metadata& settings = {}, const mlx::Metadata& stateMetadata = {},
                                          const mlx::TensorMap* stateTensors = nullptr);

// The default state tensors of `contractModel`.
mlx::TensorMap counterState();

}  // namespace orvane::test
