/*
 * Converts style features to long embeddings and back through a seeded orthonormal basis. Encoding
 * runs coordinates() and then embed(); decoding runs project() and then features(). Both
 * directions must use the same basis, so an embedding decodes properly only with the seed it was
 * made with.
 */
#include "COrvaneMLX/Kernels/Composer/StyleProjection.h"

#include <cmath>

#include "COrvaneMLX/Kernels/Composer/SeededRandom.h"

namespace orvane::mlx::composer {

StyleProjection::StyleProjection(unsigned long long seed) : basis_(basisSize * dimension) {
    SeededRandom random(seed);
    for (double& x : basis_) x = random.gaussian();
    // Modified Gram-Schmidt, twice for a basis orthonormal to double precision.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < basisSize; ++i) {
            double* row = &basis_[i * dimension];
            // Removes from this row its parts along the earlier rows. Those already have unit
            // length, so the dot product is the projection itself and needs no division.
            for (std::size_t j = 0; j < i; ++j) {
                const double* other = &basis_[j * dimension];
                double dot = 0;
                for (std::size_t k = 0; k < dimension; ++k) dot += row[k] * other[k];
                for (std::size_t k = 0; k < dimension; ++k) row[k] -= dot * other[k];
            }
            double norm = 0;
            for (std::size_t k = 0; k < dimension; ++k) norm += row[k] * row[k];
            norm = std::sqrt(norm);
            for (std::size_t k = 0; k < dimension; ++k) row[k] /= norm;
        }
    }
}

StyleProjection::Coordinates StyleProjection::coordinates(const StyleVector& features) {
    Coordinates c{};
    c[0] = anchorWeight;
    for (std::size_t i = 0; i < featureCount; ++i) c[i + 1] = features[i];
    return c;
}

std::vector<double> StyleProjection::embed(const Coordinates& coordinates) const {
    std::vector<double> out(dimension, 0.0);
    for (std::size_t i = 0; i < basisSize; ++i) {
        const double* row = &basis_[i * dimension];
        for (std::size_t k = 0; k < dimension; ++k) out[k] += coordinates[i] * row[k];
    }
    return out;
}

namespace {
template <typename T>
StyleProjection::Coordinates projectOnto(const std::vector<double>& basis, std::span<const T> embedding) {
    StyleProjection::Coordinates c{};
    // A wrong length yields all zeros, which features() reads as neutral.
    if (embedding.size() != StyleProjection::dimension) return c;
    for (std::size_t i = 0; i < StyleProjection::basisSize; ++i) {
        const double* row = &basis[i * StyleProjection::dimension];
        double dot = 0;
        for (std::size_t k = 0; k < StyleProjection::dimension; ++k) dot += row[k] * embedding[k];
        c[i] = dot;
    }
    return c;
}
}  // namespace

StyleProjection::Coordinates StyleProjection::project(std::span<const float> embedding) const {
    return projectOnto(basis_, embedding);
}
StyleProjection::Coordinates StyleProjection::project(std::span<const double> embedding) const {
    return projectOnto(basis_, embedding);
}

StyleVector StyleProjection::features(const Coordinates& coordinates) {
    // This also catches negative anchors and keeps the division below away from zero.
    if (coordinates[0] < 1e-3) return neutralStyle();
    StyleVector f{};
    // Undoes a common scaling of the embedding: if it was shrunk to a quarter, the anchor reads
    // 0.5, the scale is 4, and a feature stored as 0.2 comes back as 0.8.
    double scale = anchorWeight / coordinates[0];
    for (std::size_t i = 0; i < featureCount; ++i) f[i] = static_cast<float>(coordinates[i + 1] * scale);
    return f;
}

}  // namespace orvane::mlx::composer
