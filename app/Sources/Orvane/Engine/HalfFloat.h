#pragma once

#include <cstdint>

namespace orvane {

// IEEE 754 binary16 ↔ binary32 by bit manipulation. Widening is exact for every half value
// (subnormals, infinities and NaNs included); narrowing rounds to nearest, ties to even.
float halfToFloat(std::uint16_t half);
std::uint16_t floatToHalf(float value);

}  // namespace orvane
