#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "COrvaneMLX/Kernels/Composer/StyleProjection.h"

namespace orvane::tools {

// Builds the two shipped style assets from the station files: every anchor's prompt becomes
// style features, its variants are seeded perturbations of their projection, and the
// six-level codebook quantises the space of blends those anchors can form.
class StyleAssetGenerator {
public:
    struct Anchor {
        std::string stationID;
        std::string anchorID;
        std::string prompt;
        mlx::composer::StyleVector features;
    };

    static constexpr int variantsPerAnchor = 4;

    // Anchors of every station file in `stationsDir`, in file-name and anchor order; the
    // station's style suffix is read with the prompt.
    static std::vector<Anchor> readAnchors(const std::filesystem::path& stationsDir);

    explicit StyleAssetGenerator(std::vector<Anchor> anchors);

    // "station_embeddings.json" as text.
    std::string embeddingsJson() const;
    // "musiccoca_rvq6.f16": 6 × 1024 × 768 half values, little-endian.
    std::vector<std::uint8_t> codebookBytes() const;

private:
    using Coordinates = mlx::composer::StyleProjection::Coordinates;

    std::vector<float> variant(const Anchor& anchor, int index) const;
    std::vector<Coordinates> levelZero() const;
    std::vector<Coordinates> trainingBlends() const;

    std::vector<Anchor> anchors_;
    mlx::composer::StyleProjection projection_;
};

}  // namespace orvane::tools
