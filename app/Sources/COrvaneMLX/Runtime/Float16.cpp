/*
 * Converts between float and the two 16-bit formats by working on the bit patterns. The sign is
 * carried over unchanged, while zero, subnormal, infinite and NaN values of the half format take
 * branches of their own.
 */
#include "COrvaneMLX/Runtime/Float16.h"

#include <bit>
#include <cmath>

namespace orvane::mlx {

float halfToFloat(std::uint16_t bits) {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1fu;
    const std::uint32_t mantissa = bits & 0x3ffu;
    if (exponent == 0) {
        // The mantissa counts units of 2^-24 here. The sign is applied afterwards, which also
        // keeps negative zero.
        float magnitude = std::ldexp(static_cast<float>(mantissa), -24);  // zero or subnormal
        return sign ? -magnitude : magnitude;
    }
    if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    // Moves the exponent bias from 15 to 127: 0x3c00 has exponent 15, which becomes 127 and gives
    // 1.0.
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

std::uint16_t floatToHalf(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude >= 0x7f800000u) {  // infinity or NaN (NaN stays quiet NaN)
        return static_cast<std::uint16_t>(sign | 0x7c00u | (magnitude > 0x7f800000u ? 0x200u : 0u));
    }
    if (magnitude < 0x38800000u) {  // below the smallest normal half: subnormal or zero
        float scaled = std::bit_cast<float>(magnitude) * 16777216.0f;  // × 2^24, exact
        // Rounding up to 1024 units yields 0x400, which is already the smallest normal half.
        return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(std::nearbyint(scaled)));
    }
    std::uint32_t half = (((magnitude >> 23) - 112) << 10) | ((magnitude >> 13) & 0x3ffu);
    const std::uint32_t rest = magnitude & 0x1fffu;
    // Half of the 13 dropped bits is 0x1000, and a tie goes to the even neighbour: 65520 gives
    // 0x7bff with a tie, so it becomes 0x7c00, infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into infinity
    if (half > 0x7c00u) half = 0x7c00u;
    return static_cast<std::uint16_t>(sign | half);
}

float bfloat16ToFloat(std::uint16_t bits) { return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16); }

std::uint16_t floatToBfloat16(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    // Setting the quiet bit keeps a NaN whose payload sits only in the dropped bits from turning
    // into infinity.
    if ((bits & 0x7fffffffu) > 0x7f800000u) return static_cast<std::uint16_t>((bits >> 16) | 0x40u);
    // Adding the lowest kept bit settles ties to even: 0x3f808000 gives 0x3f80, 0x3f818000 gives
    // 0x3f82.
    return static_cast<std::uint16_t>((bits + 0x7fffu + ((bits >> 16) & 1u)) >> 16);
}

}  // namespace orvane::mlx
