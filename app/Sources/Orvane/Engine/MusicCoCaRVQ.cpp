/*
 * Quantises a 768-value style embedding into one code index per level, and makes such embeddings
 * by blending anchors or drifting through variants. The codebooks stay in memory as half floats,
 * and the constructor works out each code's squared norm once. tokenize then takes the levels in
 * order: dots compares the residual with every code, argMin picks the nearest, and that code is
 * subtracted before the next level. The loading functions check the size before they construct,
 * since the constructor does not.
 */
#include "Engine/MusicCoCaRVQ.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <Eigen/Core>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "COrvaneMLX/Runtime/Float16.h"
#include "Shell/Error.h"
#include "Shell/Json.h"

namespace orvane {
namespace {

using VectorMap = Eigen::Map<Eigen::VectorXf>;
using ConstVectorMap = Eigen::Map<const Eigen::VectorXf>;
constexpr std::size_t dimension = MusicCoCaRVQ::dimension;

void widen(const std::uint16_t* halves, float* out, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) out[k] = mlx::halfToFloat(halves[k]);
}

// `rows` code vectors of 768 halves, each dotted with `r`: the portable way.
void dotsWidening(const std::uint16_t* codes, std::size_t rows, const float* r, float* out) {
    alignas(64) std::array<float, dimension> row;
    for (std::size_t c = 0; c < rows; ++c) {
        widen(codes + c * dimension, row.data(), dimension);
        out[c] = ConstVectorMap(row.data(), dimension).dot(ConstVectorMap(r, dimension));
    }
}

#if defined(__x86_64__)
// The same with the processor's half-to-float conversion, 32 values a step.
__attribute__((target("avx2,fma,f16c"))) void dotsF16C(const std::uint16_t* codes, std::size_t rows, const float* r,
                                                      float* out) {
    for (std::size_t c = 0; c < rows; ++c) {
        const std::uint16_t* h = codes + c * dimension;
        // Four separate sums of eight lanes let the multiply-adds overlap instead of each waiting
        // for the one before.
        __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        // There is no loop for a remainder, so the dimension must stay a multiple of 32; 768 is 24
        // steps.
        for (std::size_t k = 0; k < dimension; k += 32) {
            for (std::size_t j = 0; j < 4; ++j) {
                // Unaligned loads, so neither the codes nor `r` needs a particular alignment.
                const __m256 w = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + k + 8 * j)));
                acc[j] = _mm256_fmadd_ps(w, _mm256_loadu_ps(r + k + 8 * j), acc[j]);
            }
        }
        // Folds 32 lanes to 8, then 4, 2 and 1. The order of additions differs from the portable
        // way, so the last bits of a result may differ too.
        const __m256 sum = _mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3]));
        const __m128 half = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
        const __m128 pair = _mm_add_ps(half, _mm_movehl_ps(half, half));
        out[c] = _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
    }
}
#endif

void dots(const std::uint16_t* codes, std::size_t rows, const float* r, float* out) {
#if defined(__x86_64__)
    // Tested once, on the first call. dotsF16C is compiled for all three extensions whatever the
    // rest of the build targets, and would stop on an illegal instruction where one is absent.
    static const bool f16c = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                             __builtin_cpu_supports("f16c");
    if (f16c) return dotsF16C(codes, rows, r, out);
#endif
    dotsWidening(codes, rows, r, out);
}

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
    const float scale = length > 1e-8f ? 1.0f / length : 1.0f;
    for (std::size_t k = 0; k < v.size(); ++k) out[k] = v[k] * scale;
}

// Index of the smallest value, the lowest index on ties; NaNs never win unless all are NaN.
std::size_t argMin(const Eigen::Ref<const Eigen::VectorXf>& d) {
    const float smallest = d.minCoeff();
    for (Eigen::Index c = 0; c < d.size(); ++c) {
        if (d[c] == smallest) return std::size_t(c);
    }
    std::size_t best = 0;  // a NaN spoiled the vectorised minimum: scan again, skipping NaNs
    for (Eigen::Index c = 1; c < d.size(); ++c) {
        // With {NaN, 3, 2, NaN} this scan moves from index 0 to 1 because 0 holds a NaN, then to
        // 2, and stays there because a comparison with NaN is false.
        if (d[c] < d[Eigen::Index(best)] || std::isnan(d[Eigen::Index(best)])) best = std::size_t(c);
    }
    return best;
}

}  // namespace

// Expects exactly elementCount halves. The norms do not depend on the embedding, so computing them
// here spares tokenize that work on each call; they are indexed by level * codesPerLevel + code.
MusicCoCaRVQ::MusicCoCaRVQ(std::vector<std::uint16_t> codebooks)
    : codebooks_(std::move(codebooks)), norms_(levels * codesPerLevel) {
    alignas(64) std::array<float, dimension> widened;
    for (std::size_t i = 0; i < levels * codesPerLevel; ++i) {
        widen(codebooks_.data() + i * dimension, widened.data(), dimension);
        norms_[i] = ConstVectorMap(widened.data(), dimension).squaredNorm();
    }
}

MusicCoCaRVQ MusicCoCaRVQ::fromFloats(std::vector<float> codebooks) {
    if (codebooks.size() != elementCount) {
        throw Error(ErrorDomain::musicCoCaRVQ, 1,
                    "Invalid RVQ codebook size (" + std::to_string(codebooks.size()) + " values, expected " +
                        std::to_string(elementCount) + ")");
    }
    std::vector<std::uint16_t> halves(elementCount);
    // A half has 11 significant bits, so codebook() may give back slightly different values from
    // those passed in.
    for (std::size_t i = 0; i < elementCount; ++i) halves[i] = mlx::floatToHalf(codebooks[i]);
    return MusicCoCaRVQ(std::move(halves));
}

MusicCoCaRVQ MusicCoCaRVQ::load(const std::filesystem::path& fileURL) {
    return fromHalfBytes(json::readFile(fileURL));
}

MusicCoCaRVQ MusicCoCaRVQ::fromHalfBytes(std::string_view bytes) {
    // The loop below reads two bytes for each value without a check of its own, so the length has
    // to be settled first.
    if (bytes.size() != fileSize) throw sizeError(bytes.size());
    std::vector<std::uint16_t> halves(elementCount);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // Puts the low byte first whatever the host's byte order: the bytes 00 3C become 0x3C00, which
    // is 1.0. Reading through unsigned char keeps a high byte from being sign-extended.
    for (std::size_t i = 0; i < elementCount; ++i) halves[i] = std::uint16_t(data[2 * i] | (data[2 * i + 1] << 8));
    return MusicCoCaRVQ(std::move(halves));
}

std::vector<float> MusicCoCaRVQ::codebook(std::size_t level) const {
    std::vector<float> out(levelSize);
    widen(row(level, 0), out.data(), levelSize);
    return out;
}

std::array<float, MusicCoCaRVQ::dimension> MusicCoCaRVQ::codeVector(std::size_t level, std::size_t code) const {
    std::array<float, dimension> out;
    widen(row(level, code), out.data(), dimension);
    return out;
}

MusicCoCaRVQ::Tokens MusicCoCaRVQ::tokenize(std::span<const float> embedding) const {
    if (embedding.size() != dimension) {
        throw Error(ErrorDomain::musicCoCaRVQ, 2,
                    "Invalid embedding length (" + std::to_string(embedding.size()) + " values, expected " +
                        std::to_string(dimension) + ")");
    }
    alignas(64) std::array<float, dimension> residual;
    alignas(64) std::array<float, codesPerLevel> distance;
    // Works on a unit-length copy, so the caller's embedding is untouched and its overall scale
    // does not steer the choice of codes.
    normalizeInto(embedding, residual);
    VectorMap r(residual.data(), dimension);
    VectorMap d(distance.data(), codesPerLevel);

    Tokens tokens;
    tokens.fill(-1);
    alignas(64) std::array<float, dimension> chosenCode;
    for (std::size_t level = 0; level < levels; ++level) {
        ConstVectorMap norms(norms_.data() + level * codesPerLevel, codesPerLevel);
        dots(row(level, 0), codesPerLevel, residual.data(), distance.data());
        // ‖r‖² is the same for all codes of a level, so leaving it out keeps the order. For r =
        // (1, 0) and the codes (1, 1) and (3, 0), the norms 2 and 9 and the dots 1 and 3 give 0
        // and 3, where the true squared distances are 1 and 4.
        d = norms - 2.0f * d;  // ‖code − r‖² − ‖r‖²: the same order as the true distance
        const std::size_t chosen = argMin(d);
        tokens[level] = std::int32_t(chosen);
        widen(row(level, chosen), chosenCode.data(), dimension);
        // The next level encodes only what this code left over, so levels cannot be reordered or
        // run in parallel. The residual is not scaled to unit length again.
        r -= ConstVectorMap(chosenCode.data(), dimension);
    }
    return tokens;
}

Embedding MusicCoCaRVQ::l2Normalize(std::span<const float> v) {
    Embedding out(v.size());
    normalizeInto(v, out);
    return out;
}

// Weights need not add up to 1, because the sum is normalised at the end: {a: 1, b: 3} and {a: 2,
// b: 6} give the same style. When no anchor contributes, the result is 768 zeros.
Embedding MusicCoCaRVQ::blend(const std::map<std::string, double>& weights,
                              const std::map<std::string, Embedding>& embeddings) {
    Embedding acc(dimension, 0.0f);
    bool used = false;
    for (const auto& [id, weight] : weights) {
        // Written as a negation so that a NaN weight is skipped along with zero and negative ones.
        if (!(weight > 0) || embeddings.empty()) continue;
        auto it = embeddings.find(id);
        if (it == embeddings.end() || it->second.size() != dimension) continue;
        const auto w = static_cast<float>(weight);
        for (std::size_t k = 0; k < dimension; ++k) acc[k] += w * it->second[k];
        used = true;
    }
    return used ? l2Normalize(acc) : acc;
}

// Treats the variants as a closed loop that one unit of phase travels once, fading between
// neighbours. With four variants and phase 0.3125, x is 1.25, so the second and third are mixed
// with f = 0.25 and weights of about 0.854 and 0.146.
Embedding MusicCoCaRVQ::driftVariants(const std::vector<Embedding>& variants, double phase) {
    const std::size_t n = variants.size();
    if (n == 0) return Embedding(dimension, 0.0f);
    // A single variant is returned as it is, neither normalised nor padded.
    if (n == 1) return variants.front();
    if (!std::isfinite(phase)) phase = 0;  // a broken phase must not index out of range

    // Subtracting the floor wraps any finite phase, negative ones included: -0.25 becomes 0.75.
    const double x = (phase - std::floor(phase)) * double(n);
    // The remainder matters when rounding lifts the wrapped phase to exactly 1, as for a tiny
    // negative phase: x is then n, and the index must go back to 0.
    const auto i = static_cast<std::size_t>(std::floor(x)) % n;
    const std::size_t j = (i + 1) % n;
    const double f = x - std::floor(x);
    // The cosine curve is flat at both ends, so the drift passes through each variant without a
    // sudden change of speed.
    const auto wj = static_cast<float>((1.0 - std::cos(std::numbers::pi * f)) / 2.0);
    const float wi = 1.0f - wj;

    // A variant shorter than 768 values counts as zeros beyond its end.
    auto at = [](const Embedding& v, std::size_t k) { return k < v.size() ? v[k] : 0.0f; };
    Embedding out(dimension);
    for (std::size_t k = 0; k < dimension; ++k) out[k] = wi * at(variants[i], k) + wj * at(variants[j], k);
    // A mix of two unit vectors is usually shorter than either: two at right angles, mixed half
    // and half, have length of about 0.707. Normalising restores unit length.
    return l2Normalize(out);
}

}  // namespace orvane
