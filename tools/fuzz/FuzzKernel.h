#pragma once

#include "COrvaneMLX/Runtime/Kernel.h"
#include "COrvaneMLX/Runtime/KernelWeights.h"

// A kernel for the function-file fuzz target: it checks its weights and settings the way a
// real kernel does and returns its first weight.
namespace orvane::fuzz {

inline constexpr const char* kernelName = "fuzz.table";

class TableKernel : public mlx::Kernel {
public:
    TableKernel(const mlx::Metadata& settings, const mlx::TensorMap& weights)
        : table_(mlx::requireWeight(weights, "table", mlx::Dtype::Float32)) {
        mlx::requireSetting(settings, "voices");
    }
    std::vector<mlx::Array> step(const std::vector<mlx::Array>&) override { return {table_}; }

private:
    mlx::Array table_;
};

}  // namespace orvane::fuzz

ORVANE_REGISTER_KERNEL(fuzzTable, orvane::fuzz::kernelName,
                       [](const orvane::mlx::Metadata& m, const orvane::mlx::TensorMap& w) {
                           return std::make_unique<orvane::fuzz::TableKernel>(m, w);
                       })
