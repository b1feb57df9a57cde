#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Engine/HalfFloat.h"

namespace orvane {
namespace {

// The value of a binary16 pattern computed from its definition, in double precision.
double halfByDefinition(std::uint16_t h) {
    const int sign = (h >> 15) ? -1 : 1;
    const int exponent = (h >> 10) & 0x1f;
    const int mantissa = h & 0x3ff;
    if (exponent == 0x1f) return mantissa ? std::nan("") : sign * std::numeric_limits<double>::infinity();
    if (exponent == 0) return sign * std::ldexp(mantissa, -24);
    return sign * std::ldexp(1024 + mantissa, exponent - 25);
}

TEST(HalfFloat, EveryHalfWidensExactlyAndNarrowsBack) {
    for (std::uint32_t h = 0; h <= 0xffff; ++h) {
        const float f = halfToFloat(std::uint16_t(h));
        const double expected = halfByDefinition(std::uint16_t(h));
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(f)) << std::hex << h;
            ASSERT_TRUE(std::isnan(halfToFloat(floatToHalf(f)))) << std::hex << h;
            continue;
        }
        ASSERT_EQ(double(f), expected) << std::hex << h;
        ASSERT_EQ(std::signbit(f), bool(h & 0x8000)) << std::hex << h;
        ASSERT_EQ(floatToHalf(f), h) << std::hex << h;
    }
}

TEST(HalfFloat, NarrowingRoundsToNearestEven) {
    struct Case {
        float value;
        std::uint16_t half;
    };
    const Case cases[] = {
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},      // halfway, even stays
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02},  // halfway, odd rounds up
        {1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3c01},
        {65504.0f, 0x7bff},
        {65519.0f, 0x7bff},
        {65520.0f, 0x7c00},  // rounds past the largest half
        {1e10f, 0x7c00},
        {-1e10f, 0xfc00},
        {std::ldexp(1.0f, -25), 0x0000},  // half the smallest subnormal: ties to zero
        {std::ldexp(1.0f, -25) * 1.001f, 0x0001},
        {3 * std::ldexp(1.0f, -25), 0x0002},  // halfway between subnormals 1 and 2
        {std::ldexp(1.0f, -14) - std::ldexp(1.0f, -26), 0x0400},  // carries into the smallest normal
        {1e-30f, 0x0000},
        {-1e-30f, 0x8000},
    };
    for (const Case& c : cases) EXPECT_EQ(floatToHalf(c.value), c.half) << c.value;
}

}  // namespace
}  // namespace orvane
