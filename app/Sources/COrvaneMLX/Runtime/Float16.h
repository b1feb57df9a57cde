#pragma once

#include <cstdint>

namespace orvane::mlx {

// IEEE 754 binary16 and bfloat16 to and from single precision. Widening is exact;
// narrowing rounds to nearest even and keeps infinities and NaN.
float halfToFloat(std::uint16_t bits);
std::uint16_t floatToHalf(float value);
float bfloat16ToFloat(std::uint16_t bits);
std::uint16_t floatToBfloat16(float value);

}  // namespace orvane::mlx
