/*
 * Turns style embeddings into tokens and mixes embeddings beforehand. The factories check the
 * codebook size before the private constructor precomputes the squared length of every code
 * vector; tokenize() then reads both tables without changing them. blend() and driftVariants() are
 * static, use no codebook and produce the 768-value vectors that tokenize() expects.
 */
#include "Engine/MusicCoCaRVQ.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <Eigen/Core>

#include "COrvaneMLX/Runtime/Float16.h"
#include "Shell/Error.h"
#include "Shell/Json.h"

namespace orvane {
namespace {

using CodebookMatrix = Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;
using VectorMap = Eigen::Map<Eigen::VectorXf>;
using ConstVectorMap = Eigen::Map<const Eigen::VectorXf>;

Error sizeError(std::size_t actual) {
    return Error(ErrorDomain::musicCoCaRVQ, 1,
                 "Invalid RVQ file size (" + std::to_string(actual) + " bytes, expected " +
                     std::to_string(MusicCoCaRVQ::fileSize) + ")");
}

// Writes `v` scaled to unit length into `out` (same length); a near-zero `v` is copied.
void normalizeInto(std::span<const float> v, std::span<float> out) {
    float sum = 0;
    for (float x : v) sum += x * x;
    const float length = std::sqrt(sum);
    // The test is also false for a NaN length, so such input is copied with its NaNs.
    const float scale = length > 1e-8f ? 1.0f / length : 1.0f;
    for (std::size_t k = 0; k < v.size(); ++k) out[k] = v[k] * scale;
}

// Index of the smallest value, the lowest index on ties; NaNs never win unless all are NaN.
std::size_t argMin(const Eigen::Ref<const Eigen::VectorXf>& d) {
    const float smallest = d.minCoeff();
    for (Eigen::Index c = 0; c < d.size(); ++c) {
        // The minimum is one of the elements, so exact equality finds it. If it comes back as NaN,
        // nothing equals it and the loop falls through to the scan below.
        if (d[c] == smallest) return std::size_t(c);
    }
    std::size_t best = 0;  // a NaN spoiled the vectorised minimum: scan again, skipping NaNs
    for (Eigen::Index c = 1; c < d.size(); ++c) {
        if (d[c] < d[Eigen::Index(best)] || std::isnan(d[Eigen::Index(best)])) best = std::size_t(c);
    }
    return best;
}

}  // namespace

MusicCoCaRVQ::MusicCoCaRVQ(std::vector<float> codebooks)
    : codebooks_(std::move(codebooks)), norms_(levels * codesPerLevel) {
    // Reads elementCount floats without a check, so both factories must verify the size first. It
    // uses codebooks_, since the parameter has been moved from.
    for (std::size_t row = 0; row < levels * codesPerLevel; ++row) {
        norms_[row] = ConstVectorMap(codebooks_.data() + row * dimension, dimension).squaredNorm();
    }
}

MusicCoCaRVQ MusicCoCaRVQ::fromFloats(std::vector<float> codebooks) {
    if (codebooks.size() != elementCount) {
        throw Error(ErrorDomain::musicCoCaRVQ, 1,
                    "Invalid RVQ codebook size (" + std::to_string(codebooks.size()) + " values, expected " +
                        std::to_string(elementCount) + ")");
    }
    return MusicCoCaRVQ(std::move(codebooks));
}

MusicCoCaRVQ MusicCoCaRVQ::load(const std::filesystem::path& fileURL) {
    return fromHalfBytes(json::readFile(fileURL));
}

MusicCoCaRVQ MusicCoCaRVQ::fromHalfBytes(std::string_view bytes) {
    if (bytes.size() != fileSize) throw sizeError(bytes.size());
    std::vector<float> values(elementCount);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < elementCount; ++i) {
        // The low byte comes first, whatever the host's byte order: 0x00, 0x3c gives 0x3c00, or
        // 1.0. Reading through unsigned char prevents sign extension from spoiling the combined
        // value.
        values[i] = mlx::halfToFloat(std::uint16_t(data[2 * i] | (data[2 * i + 1] << 8)));
    }
    return MusicCoCaRVQ(std::move(values));
}

std::span<const float> MusicCoCaRVQ::codebook(std::size_t level) const {
    return std::span<const float>(codebooks_).subspan(level * levelSize, levelSize);
}

std::span<const float> MusicCoCaRVQ::codeVector(std::size_t level, std::size_t code) const {
    // Level 1, code 2 starts at (1024 + 2) × 768 = 787,968. The span is a view into codebooks_ and
    // does not keep it alive.
    return std::span<const float>(codebooks_).subspan((level * codesPerLevel + code) * dimension, dimension);
}

MusicCoCaRVQ::Tokens MusicCoCaRVQ::tokenize(std::span<const float> embedding) const {
    if (embedding.size() != dimension) {
        throw Error(ErrorDomain::musicCoCaRVQ, 2,
                    "Invalid embedding length (" + std::to_string(embedding.size()) + " values, expected " +
                        std::to_string(dimension) + ")");
    }
    // Working buffers of 3 KB and 4 KB live on the stack, so concurrent calls share no scratch
    // memory.
    alignas(64) std::array<float, dimension> residual;
    alignas(64) std::array<float, codesPerLevel> distance;
    normalizeInto(embedding, residual);
    VectorMap r(residual.data(), dimension);
    VectorMap d(distance.data(), codesPerLevel);

    Tokens tokens;
    tokens.fill(-1);
    for (std::size_t level = 0; level < levels; ++level) {
        CodebookMatrix codes(codebooks_.data() + level * levelSize, codesPerLevel, dimension);
        ConstVectorMap norms(norms_.data() + level * codesPerLevel, codesPerLevel);
        // noalias() writes the dot products straight into d; without it Eigen would evaluate the
        // product into a temporary first.
        d.noalias() = codes * r;
        // ‖r‖² is the same for each code, so leaving it out cannot change the winner. Squared
        // lengths 1 and 4 with dot products 0.5 and 1.5 give 0 and 1, so the first code is chosen.
        d = norms - 2.0f * d;  // ‖code − r‖² − ‖r‖²: the same order as the true distance
        const std::size_t chosen = argMin(d);
        tokens[level] = std::int32_t(chosen);
        // Leaves what this code failed to express, which is the input of the next level, so the
        // levels cannot be reordered.
        r -= codes.row(Eigen::Index(chosen)).transpose();
    }
    return tokens;
}

Embedding MusicCoCaRVQ::l2Normalize(std::span<const float> v) {
    Embedding out(v.size());
    normalizeInto(v, out);
    return out;
}

Embedding MusicCoCaRVQ::blend(const std::map<std::string, double>& weights,
                              const std::map<std::string, Embedding>& embeddings) {
    Embedding acc(dimension, 0.0f);
    bool used = false;
    for (const auto& [id, weight] : weights) {
        // Written as a negated comparison so that a NaN weight is skipped too.
        if (!(weight > 0) || embeddings.empty()) continue;
        auto it = embeddings.find(id);
        if (it == embeddings.end() || it->second.size() != dimension) continue;
        const auto w = static_cast<float>(weight);
        for (std::size_t k = 0; k < dimension; ++k) acc[k] += w * it->second[k];
        used = true;
    }
    // Normalising makes only the ratios of the weights matter: weights 3 and 4 on two
    // perpendicular unit vectors give components 0.6 and 0.8.
    return used ? l2Normalize(acc) : acc;
}

Embedding MusicCoCaRVQ::driftVariants(const std::vector<Embedding>& variants, double phase) {
    const std::size_t n = variants.size();
    if (n == 0) return Embedding(dimension, 0.0f);
    if (n == 1) return variants.front();
    if (!std::isfinite(phase)) phase = 0;  // a broken phase must not index out of range

    // Subtracting the floor wraps negative phases as well: −0.25 becomes 0.75. With four variants,
    // phase 0.375 gives x = 1.5, an even mix of variants 1 and 2.
    const double x = (phase - std::floor(phase)) * double(n);
    // A tiny negative phase can round to a full turn, making x equal to n; the remainder brings
    // the index back to 0.
    const auto i = static_cast<std::size_t>(std::floor(x)) % n;
    const std::size_t j = (i + 1) % n;
    const double f = x - std::floor(x);
    // The weight rises from 0 to 1 with a flat slope at both ends, so the drift eases in and out
    // of each variant.
    const auto wj = static_cast<float>((1.0 - std::cos(std::numbers::pi * f)) / 2.0);
    const float wi = 1.0f - wj;

    // A variant shorter than 768 values counts as zeros beyond its end.
    auto at = [](const Embedding& v, std::size_t k) { return k < v.size() ? v[k] : 0.0f; };
    Embedding out(dimension);
    for (std::size_t k = 0; k < dimension; ++k) out[k] = wi * at(variants[i], k) + wj * at(variants[j], k);
    // Mixing shortens the vector: two perpendicular unit variants mixed evenly have length of
    // about 0.71.
    return l2Normalize(out);
}

}  // namespace orvane
