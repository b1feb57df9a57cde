/*
 * Checks the array type's storage rules and its number conversions. The first tests follow
 * ownership: building from raw data copies it, copying an array shares it, and a view keeps its
 * owner alive. The others convert values between types, comparing half-precision results with a
 * reference computed separately from the format's definition and with hand-picked rounding cases.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "COrvaneMLX/Runtime/Array.h"
#include "COrvaneMLX/Runtime/Float16.h"

namespace orvane::mlx {
namespace {

TEST(Array, BuildsFromDataValueAndZeros) {
    const std::int16_t samples[] = {1, -2, 3, -4, 5, -6};
    Array a(samples, {2, 3}, Dtype::Int16);
    EXPECT_EQ(a.size(), 6u);
    EXPECT_EQ(a.nbytes(), 12u);
    EXPECT_NE(a.rawData(), static_cast<const void*>(samples)) << "the data is copied";
    EXPECT_EQ(a.data<std::int16_t>()[5], -6);

    Array copy = a;
    EXPECT_TRUE(copy.sharesStorageWith(a));
    // Two arrays built from the same source data each get their own storage; only copying an array
    // shares it.
    EXPECT_FALSE(Array(samples, {2, 3}, Dtype::Int16).sharesStorageWith(a));

    Array filled = Array::full(-1, {1, 12}, Dtype::Int32);
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(filled.data<std::int32_t>()[i], -1);
    EXPECT_EQ(Array::full(1.1f, {1}, Dtype::Float32).data<float>()[0], 1.1f);
    // 0x3800 is 0.5 as a half: sign 0, exponent field 14, mantissa 0, so 2^(14 - 15).
    EXPECT_EQ(Array::full(0.5, {3}, Dtype::Float16).data<std::uint16_t>()[2], 0x3800);

    // A dimension of 0 is valid and gives no elements, whereas a negative one throws.
    Array empty = Array::zeros({1, 0, 12}, Dtype::Int32);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.ndim(), 3u);
    EXPECT_EQ(Array::zeros({}, Dtype::Float64).size(), 1u) << "a scalar has one element";
    EXPECT_THROW(Array::zeros({2, -1}, Dtype::Float32), std::invalid_argument);
    // The product is 2^80 elements, which does not fit in 64 bits, so the size check must catch
    // the overflow instead of wrapping to a small number.
    EXPECT_THROW(Array::zeros({std::int64_t{1} << 40, std::int64_t{1} << 40}, Dtype::Float32), std::invalid_argument);
}

TEST(Array, ViewSharesTheCallersStorage) {
    auto storage = std::make_shared<std::vector<float>>(std::vector<float>{1, 2, 3, 4});
    std::weak_ptr<std::vector<float>> watch = storage;
    // The data pointer may lie inside the storage: starting one element in, index 2 of the view is
    // the fourth value.
    Array v = Array::view(storage, storage->data() + 1, {3}, Dtype::Float32);
    storage.reset();
    EXPECT_FALSE(watch.expired()) << "the view keeps its storage alive";
    EXPECT_EQ(v.data<float>()[2], 4.0f);
    // Replacing the view drops the last reference, which frees the vector.
    v = Array();
    EXPECT_TRUE(watch.expired());
}

TEST(Array, AstypeConvertsEveryType) {
    const std::int16_t i16[] = {-32768, 16384, 32767};
    Array f = Array(i16, {3}, Dtype::Int16).astype(Dtype::Float32);
    EXPECT_EQ(f.dtype(), Dtype::Float32);
    // Integers keep their value and are not scaled to the range -1 to 1.
    EXPECT_EQ(f.data<float>()[0], -32768.0f);
    EXPECT_EQ(f.data<float>()[1], 16384.0f);

    const double reals[] = {0.25, -1.5, 1e10, -1e10, std::nan("")};
    // Fractions are cut toward zero (-1.5 becomes -1), values out of range stop at the nearest
    // limit, and NaN becomes 0.
    Array asInt = Array(reals, {5}, Dtype::Float64).astype(Dtype::Int32);
    const std::int32_t expectedInt[] = {0, -1, std::numeric_limits<std::int32_t>::max(),
                                        std::numeric_limits<std::int32_t>::min(), 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(asInt.data<std::int32_t>()[i], expectedInt[i]) << i;

    const std::int32_t wide[] = {300, -5, 7};
    // Out-of-range values are clamped here too. Wrapping would turn 300 into 44 and -5 into 251.
    Array bytes = Array(wide, {3}, Dtype::Int32).astype(Dtype::UInt8);
    EXPECT_EQ(bytes.data<std::uint8_t>()[0], 255);
    EXPECT_EQ(bytes.data<std::uint8_t>()[1], 0);
    EXPECT_EQ(bytes.data<std::uint8_t>()[2], 7);

    const std::uint16_t halves[] = {0x3c00, 0xc000, 0x7c00};
    Array widened = Array(halves, {3}, Dtype::Float16).astype(Dtype::Float32);
    EXPECT_EQ(widened.data<float>()[0], 1.0f);
    EXPECT_EQ(widened.data<float>()[1], -2.0f);
    EXPECT_TRUE(std::isinf(widened.data<float>()[2]));

    Array same = widened.astype(Dtype::Float32);
    EXPECT_FALSE(same.sharesStorageWith(widened)) << "astype always makes a new array";
    // 2.5 needs only a few mantissa bits, so it survives the trip through BFloat16 exactly.
    EXPECT_EQ(Array::full(2.5f, {1}, Dtype::Float32).astype(Dtype::BFloat16).astype(Dtype::Float32).data<float>()[0], 2.5f);
}

// The value of a binary16 pattern computed from its definition, in double precision.
double halfByDefinition(std::uint16_t h) {
    // Works without the code under test, so the two can't share a mistake. For 0x3c00 the exponent
    // is 15 and the mantissa 0, giving 1024 * 2^-10 = 1. Exponent 0 marks subnormals, which lack
    // the implicit 1024 and count in steps of 2^-24.
    const int sign = (h >> 15) ? -1 : 1;
    const int exponent = (h >> 10) & 0x1f;
    const int mantissa = h & 0x3ff;
    if (exponent == 0x1f) return mantissa ? std::nan("") : sign * std::numeric_limits<double>::infinity();
    if (exponent == 0) return sign * std::ldexp(mantissa, -24);
    return sign * std::ldexp(1024 + mantissa, exponent - 25);
}

TEST(Float16, EveryHalfWidensExactlyAndNarrowsBack) {
    // The counter is wider than 16 bits because a 16-bit one would wrap to 0 after 0xffff and
    // never end the loop.
    for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
        const auto h = static_cast<std::uint16_t>(bits);
        const float f = halfToFloat(h);
        const double expected = halfByDefinition(h);
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(f)) << std::hex << bits;
            // A NaN only has to stay a NaN; its exact bits are not compared.
            ASSERT_TRUE(std::isnan(halfToFloat(floatToHalf(f)))) << std::hex << bits;
            continue;
        }
        ASSERT_EQ(double(f), expected) << std::hex << bits;
        // Zero and negative zero compare equal, so the sign needs a check of its own.
        ASSERT_EQ(std::signbit(f), bool(h & 0x8000)) << std::hex << bits;
        ASSERT_EQ(floatToHalf(f), h) << std::hex << bits;
    }
}

TEST(Float16, NarrowingRoundsToNearestEven) {
    struct Case {
        float value;
        std::uint16_t half;
    };
    // Just above 1 the halves are 2^-10 apart, so 1 + 2^-11 is a tie and the extra 2^-20 tips it
    // upward. Subnormals are 2^-24 apart: 2^-14 - 2^-26 is 1023.75 of those steps and rounds to
    // 1024, pattern 0x0400. The largest finite half is 65504, and 65519 is still below the tie at
    // 65520.
    const Case cases[] = {
        {1.0f, 0x3c00},
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},      // halfway, even stays
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02},  // halfway, odd rounds up
        {1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3c01},
        {65504.0f, 0x7bff},
        {65519.0f, 0x7bff},
        {65520.0f, 0x7c00},  // halfway to the next power: rounds to infinity
        {1e10f, 0x7c00},
        {-1e10f, 0xfc00},
        {std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.0f, -25), 0x0000},  // tie between 0 and the smallest subnormal: even
        {std::ldexp(1.0f, -25) * 1.001f, 0x0001},
        {3 * std::ldexp(1.0f, -25), 0x0002},  // tie between subnormals 1 and 2: even
        {std::ldexp(1.0f, -14) - std::ldexp(1.0f, -26), 0x0400},  // carries into the smallest normal
        {1e-30f, 0x0000},
        {-1e-30f, 0x8000},
        {-0.0f, 0x8000},
    };
    for (const Case& c : cases) EXPECT_EQ(floatToHalf(c.value), c.half) << c.value;
}

}  // namespace
}  // namespace orvane::mlx
