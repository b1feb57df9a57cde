#include "COrvaneMLX/Runtime/Float16.h"

#include <Eigen/Core>

namespace orvane::mlx {

// Eigen's half and bfloat16 types do the conversions (round to nearest even, infinities and
// NaN kept).
float halfToFloat(std::uint16_t bits) { return static_cast<float>(Eigen::numext::bit_cast<Eigen::half>(bits)); }

std::uint16_t floatToHalf(float value) { return Eigen::numext::bit_cast<std::uint16_t>(Eigen::half(value)); }

float bfloat16ToFloat(std::uint16_t bits) { return static_cast<float>(Eigen::numext::bit_cast<Eigen::bfloat16>(bits)); }

std::uint16_t floatToBfloat16(float value) { return Eigen::numext::bit_cast<std::uint16_t>(Eigen::bfloat16(value)); }

}  // namespace orvane::mlx
