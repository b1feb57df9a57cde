#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "COrvaneMLX/Kernels/Composer/StyleFeatures.h"

namespace orvane::mlx::composer {

// The fixed map between style features and 768-dimensional style embeddings: an
// orthonormal basis of `basisSize` directions drawn from a seeded Gaussian. Coordinate 0
// carries a constant (`anchorWeight`) so that a normalised embedding still tells the scale
// of its features: decoding divides by it.
class StyleProjection {
public:
    static constexpr std::size_t dimension = 768;
    static constexpr std::size_t basisSize = featureCount + 1;
    static constexpr double anchorWeight = 2.0;
    static constexpr unsigned long long defaultSeed = 0x4F5256414E45ULL;

    using Coordinates = std::array<double, basisSize>;

    explicit StyleProjection(unsigned long long seed = defaultSeed);

    // Features → basis coordinates (the constant first).
    static Coordinates coordinates(const StyleVector& features);
    // Basis coordinates → 768 values (not normalised).
    std::vector<double> embed(const Coordinates& coordinates) const;
    // 768 values → basis coordinates (the basis is orthonormal, so this is its transpose).
    Coordinates project(std::span<const float> embedding) const;
    Coordinates project(std::span<const double> embedding) const;
    // Coordinates → features; a (near) zero constant means no style: neutral.
    static StyleVector features(const Coordinates& coordinates);

    const std::vector<double>& basis() const { return basis_; }  // basisSize rows of 768

private:
    std::vector<double> basis_;
};

}  // namespace orvane::mlx::composer
