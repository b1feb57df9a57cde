#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/MusicCoCaRVQ.h"

namespace orvane::test {

// Seeded Gaussian codebooks in file order (levels × codes × 768), each level half the
// scale of the last, like trained residual codebooks.
std::vector<float> randomCodebooks(std::uint32_t seed);
// A seeded Gaussian embedding of 768 values.
Embedding randomEmbedding(std::uint32_t seed);
// Values as the bytes of a codebook file (little-endian binary16).
std::string halfBytes(const std::vector<float>& values);
// Values as little-endian float32 bytes.
std::string floatBytes(const std::vector<float>& values);
// Standard Base64 with padding.
std::string base64(const std::string& bytes);

}  // namespace orvane::test
