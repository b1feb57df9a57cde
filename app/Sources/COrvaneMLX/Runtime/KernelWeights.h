#pragma once

#include <string>

#include "COrvaneMLX/Runtime/Kernel.h"

namespace orvane::mlx {

// Helpers for kernel factories. They throw orvane::Error ("StepFunction") naming what is
// missing or mistyped; the importer adds which file and kernel it was.
const Array& requireWeight(const TensorMap& weights, const std::string& name);
const Array& requireWeight(const TensorMap& weights, const std::string& name, Dtype dtype);
const Array& requireWeight(const TensorMap& weights, const std::string& name, Dtype dtype, const Shape& shape);
const std::string& requireSetting(const Metadata& metadata, const std::string& key);

}  // namespace orvane::mlx
