#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "COrvaneMLX/Kernels/Composer/StyleProjection.h"
#include "Engine/PromptEncoder.h"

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

    static constexpr int variantsPerAnchor = PromptEncoder::variantsPerAnchor;

    // Anchors of the station files in `stationsDir` (of every one, or of the stations named in
    // `stationIDs`), in file-name and anchor order; the station's style suffix is read with
    // the prompt. Stations written after the assets were made stay out: they are encoded
    // from their prompts at run time.
    static std::vector<Anchor> readAnchors(const std::filesystem::path& stationsDir,
                                           const std::vector<std::string>& stationIDs = {});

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
    PromptEncoder encoder_;
};

}  // namespace orvane::tools
