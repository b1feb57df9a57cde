/*
 * Looks up weights and settings by name and throws when one is missing or differs from what a
 * kernel expects. The requireWeight overloads build on each other, checking presence, then dtype,
 * then shape, so the message names the first thing that fails. The returned references point into
 * the caller's map.
 */
#include "COrvaneMLX/Runtime/KernelWeights.h"

#include "COrvaneMLX/Runtime/RuntimeErrors.h"
#include "OrvaneBase/Error.h"

namespace orvane::mlx {

const Array& requireWeight(const TensorMap& weights, const std::string& name) {
    auto it = weights.find(name);
    if (it == weights.end()) throw Error(errors::stepFunction, 4, "the weight “" + name + "” is missing");
    return it->second;
}

const Array& requireWeight(const TensorMap& weights, const std::string& name, Dtype dtype) {
    const Array& a = requireWeight(weights, name);
    if (a.dtype() != dtype) {
        throw Error(errors::stepFunction, 5,
                    "the weight “" + name + "” is " + dtypeName(a.dtype()) + ", expected " + dtypeName(dtype));
    }
    return a;
}

const Array& requireWeight(const TensorMap& weights, const std::string& name, Dtype dtype, const Shape& shape) {
    const Array& a = requireWeight(weights, name, dtype);
    // The match is exact: a weight of shape [4] fails where [1, 4] is expected.
    if (a.shape() != shape) {
        throw Error(errors::stepFunction, 5,
                    "the weight “" + name + "” has shape " + shapeText(a.shape()) + ", expected " + shapeText(shape));
    }
    return a;
}

const std::string& requireSetting(const Metadata& metadata, const std::string& key) {
    auto it = metadata.find(key);
    // Only absence is an error; an empty value is returned as it is.
    if (it == metadata.end()) throw Error(errors::stepFunction, 4, "the setting “" + key + "” is missing");
    return it->second;
}

}  // namespace orvane::mlx
