// Writes the seed corpus for the fuzz targets: small valid files of each kind.
// Usage: make_seeds OUTPUT_DIR  (creates OUTPUT_DIR/safetensors and OUTPUT_DIR/stepfn)
#include <filesystem>
#include <iostream>

#include "COrvaneMLX/Runtime/ImportedFunction.h"
#include "FuzzKernel.h"

namespace mlx = orvane::mlx;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_seeds OUTPUT_DIR\n";
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out / "safetensors");
    std::filesystem::create_directories(out / "stepfn");
    const float table[6] = {0.5f, -1, 2, 3.25f, 0, 1e-3f};

    mlx::save_safetensors(out / "safetensors" / "empty.safetensors", {});
    mlx::save_safetensors(out / "safetensors" / "state.safetensors",
                          {{"state_0", mlx::Array::full(0, {1}, mlx::Dtype::Int32)},
                           {"state_1", mlx::Array(table, {2, 3}, mlx::Dtype::Float32)},
                           {"state_2", mlx::Array::zeros({1, 0, 12}, mlx::Dtype::Int32)}},
                          {{"signature_num_negative_inputs", "2"}, {"output_tokens", "true"}});
    mlx::save_safetensors(out / "safetensors" / "types.safetensors",
                          {{"h", mlx::Array::full(1.5, {2}, mlx::Dtype::Float16)},
                           {"b", mlx::Array::full(1, {3}, mlx::Dtype::UInt8)},
                           {"d", mlx::Array::full(2.0, {}, mlx::Dtype::Float64)},
                           {"u", mlx::Array::full(7, {1, 1}, mlx::Dtype::UInt32)}},
                          {{"note", "seed"}});

    mlx::save_function(out / "stepfn" / "table.mlxfn", orvane::fuzz::kernelName, {{"voices", "4"}},
                       {{"table", mlx::Array(table, {6}, mlx::Dtype::Float32)}});
    mlx::save_function(out / "stepfn" / "unknown.mlxfn", "fuzz.other", {}, {});
    mlx::save_function(out / "stepfn" / "noweights.mlxfn", orvane::fuzz::kernelName, {{"voices", "2"}}, {});
    std::cout << "seeds written to " << out.string() << "\n";
    return 0;
}
