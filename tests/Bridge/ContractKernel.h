#pragma once

#include <mutex>
#include <vector>

#include "COrvaneMLX/Runtime/Kernel.h"

namespace orvane::test {

// The kernel "test.contract", registered only in this test executable. It records every
// input list it receives and keeps a step counter in state_0 (int32 [1]); the other state
// arrays pass through unchanged. Settings (function-file metadata):
//   "audio"         F32 (default), I16 or F64: the type of the audio output
//   "audio_samples" element count of the audio output (default 3840)
//   "token_output"  "true": a token output follows the audio
//   "drop_state"    "true": no state outputs at all
//   "throw_always"  "true": every step throws its failure
//   "failure"       message (default), silent (empty message) or foreign (not std::exception):
//                   how a step fails, always or when its temperature is negative
//   "needs_weight"  the name of a weight the factory requires
//   "factory_throws" "true": the factory throws something that is not std::exception
// Audio values: F32 left[i] = (i + 1) / 4096, right[i] = −left[i]; I16 left 16384, right −8192;
// F64 left 0.25, right −0.75.
class ContractKernel : public mlx::Kernel {
public:
    static constexpr const char* name = "test.contract";

    explicit ContractKernel(const mlx::Metadata& settings);
    std::vector<mlx::Array> step(const std::vector<mlx::Array>& inputs) override;

    // Every input list received since the last reset, across all instances.
    static std::vector<std::vector<mlx::Array>> calls();
    static void reset();

private:
    mlx::Array audio() const;
    [[noreturn]] void fail() const;

    mlx::Metadata settings_;
};

// Where the state starts in a bridge input list: after the [1, 0, 12] or [1, 12] array.
std::size_t stateStart(const std::vector<mlx::Array>& inputs);

}  // namespace orvane::test
