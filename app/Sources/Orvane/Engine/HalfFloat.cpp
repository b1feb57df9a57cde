/*
 * Converts between half and single precision by moving sign, exponent and mantissa fields as
 * integers. Each direction treats infinities and NaNs, normal values and subnormals separately,
 * because the exponent offset of 112 (127 − 15) holds for normal values alone.
 */
#include "Engine/HalfFloat.h"

#include <bit>

namespace orvane {

float halfToFloat(std::uint16_t half) {
    const std::uint32_t sign = std::uint32_t(half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1fu;
    std::uint32_t mantissa = half & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0x1f) {  // infinity or NaN; the payload is kept
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // For 0x3c00 the exponent 15 becomes 127, giving 0x3f800000, which is 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {  // subnormal: shift the leading one into the implicit bit
        exponent = 113;
        // Ends because the mantissa is not zero here. For 0x0001 it shifts ten times, leaving
        // exponent 103, which is 2^-24.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
    }
    return std::bit_cast<float>(bits);
}

std::uint16_t floatToHalf(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = std::uint16_t((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude >= 0x7f800000u) {  // infinity, or NaN kept quiet
        // The quiet bit keeps the mantissa nonzero; a NaN whose upper payload bits are zero would
        // otherwise become infinity.
        return std::uint16_t(sign | 0x7c00u | (magnitude > 0x7f800000u ? 0x200u | ((magnitude >> 13) & 0x3ffu) : 0));
    }
    if (magnitude >= 0x477ff000u) return std::uint16_t(sign | 0x7c00u);  // rounds past 65504
    if (magnitude < 0x38800000u) {                                        // half subnormal or zero
        if (magnitude < 0x33000000u) return sign;                         // below half the smallest subnormal
        const std::uint32_t shift = 126 - (magnitude >> 23);  // 14…24
        const std::uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
        std::uint32_t result = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        // Rounding 0x3ff up gives 0x400, which is already the encoding of the smallest normal
        // half.
        if (rest > halfway || (rest == halfway && (result & 1u))) ++result;
        return std::uint16_t(sign | result);
    }
    // Shifts and rebiases in one step: 0x3f800000 becomes 0x1fc00, less 0x1c000 is 0x3c00.
    std::uint32_t result = ((magnitude >> 13) - (112u << 10));
    const std::uint32_t rest = magnitude & 0x1fffu;
    // On a tie the even result stays: 0x3f801000 gives 0x3c00, but 0x3f803000 goes from 0x3c01 up
    // to 0x3c02.
    if (rest > 0x1000u || (rest == 0x1000u && (result & 1u))) ++result;  // may carry into the exponent
    return std::uint16_t(sign | result);
}

}  // namespace orvane
