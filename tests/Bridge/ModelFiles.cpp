/*
 * Builds the pair of files a bridge test loads: a function file that names the contract kernel,
 * and a safetensors state file holding either the caller's tensors or the default counter state.
 */
#include "ModelFiles.h"

#include "COrvaneMLX/Runtime/ImportedFunction.h"
#include "ContractKernel.h"

namespace orvane::test {

mlx::TensorMap counterState() {
    const float extra[4] = {0.5f, 1.5f, 2.5f, 3.5f};
    return {{"state_0", mlx::Array::full(0, {1}, mlx::Dtype::Int32)},
            {"state_1", mlx::Array(extra, {4}, mlx::Dtype::Float32)}};
}

std::unique_ptr<ModelFiles> contractModel(const mlx::Metadata& settings, const mlx::Metadata& stateMetadata,
                                          const mlx::TensorMap* stateTensors) {
    auto files = std::make_unique<ModelFiles>();
    files->function = (files->dir / "model.mlxfn").string();
    files->state = (files->dir / "model_state.safetensors").string();
    // The weight map is empty, so `settings` must not ask for a weight.
    mlx::save_function(files->function, ContractKernel::name, settings, {});
    mlx::save_safetensors(files->state, stateTensors ? *stateTensors : counterState(), stateMetadata);
    return files;
}

}  // namespace orvane::test
