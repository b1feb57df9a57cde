/*
 * Makes repeatable style data and its file encodings. The two generators seed a fresh mt19937 on
 * each call, so one seed gives the same values every time within a build; the byte writers shift
 * bits out explicitly, so their order does not depend on the host.
 */
#include "Support/StyleFixtures.h"

#include <bit>
#include <cmath>
#include <random>

#include <sodium.h>

#include "COrvaneMLX/Runtime/Float16.h"

namespace orvane::test {

std::vector<float> randomCodebooks(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(MusicCoCaRVQ::elementCount);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto level = int(i / MusicCoCaRVQ::levelSize);
        // The square root brings a level 0 vector to a length of about 1; ldexp then halves per
        // level, so level 2 vectors measure about 0.25.
        values[i] = std::ldexp(normal(random), -level) / std::sqrt(float(MusicCoCaRVQ::dimension));
    }
    return values;
}

Embedding randomEmbedding(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    Embedding v(MusicCoCaRVQ::dimension);
    for (float& x : v) x = normal(random);
    return v;
}

std::string halfBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 2, '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint16_t h = mlx::floatToHalf(values[i]);
        // Low byte first: 1.0 is 0x3C00 and becomes 00 3C.
        bytes[2 * i] = char(h & 0xff);
        bytes[2 * i + 1] = char(h >> 8);
    }
    return bytes;
}

std::string floatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(values[i]);
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = char((bits >> (8 * b)) & 0xff);
    }
    return bytes;
}

std::string base64(const std::string& bytes) {
    // The encoded length includes the NUL: three bytes need 5, and 4 remain after the resize.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

}  // namespace orvane::test
