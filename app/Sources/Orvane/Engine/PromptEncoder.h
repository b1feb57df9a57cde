#pragma once

#include <map>
#include <string>
#include <vector>

#include "COrvaneMLX/Kernels/Composer/StyleFeatures.h"
#include "COrvaneMLX/Kernels/Composer/StyleProjection.h"
#include "Engine/MusicCoCaRVQ.h"

namespace orvane {

struct StationSpec;

// Turns an anchor's prompt into the style the composer plays from: plain keyword rules read
// the text into style features, and a fixed seeded projection maps the features to
// 768-value style embeddings, one per drift variant. The same text and seed key always give
// the same bytes; the style-asset tool builds the shipped embeddings with this very code, so
// an unedited shipped anchor encodes to exactly its shipped variants.
//
// Threads: reading is pure; an encoder is immutable after construction and may be shared.
class PromptEncoder {
public:
    using Features = mlx::composer::StyleVector;

    // What the rules made of a prompt.
    struct Reading {
        Features features{};
        // Feature name → the phrases of the prompt that set it, in rule order.
        std::map<std::string, std::vector<std::string>> phrasesByFeature;
        // Words that no rule read and that are not plain connecting words, in prompt order.
        std::vector<std::string> unknownWords;
        // Whether at least one phrase was understood.
        bool understood() const { return !phrasesByFeature.empty(); }
    };

    static constexpr int variantsPerAnchor = 4;

    // Instrument words raise their family to the word's value (the strongest mention wins),
    // scale words (tempo, density, register, brightness, swing) average their values, and
    // "no drums" silences the drums whatever else the prompt says.
    static Reading read(const std::string& prompt);
    static Features features(const std::string& prompt) { return read(prompt).features; }

    // The text the embeddings are made from: the anchor's prompt and the station's style suffix.
    static std::string stationPrompt(const StationSpec& spec, const std::string& anchorID);
    // The seed of an anchor's variants.
    static std::string seedKey(const std::string& stationID, const std::string& anchorID);

    PromptEncoder() = default;

    // Variant `index` of `features`: its projection plus a small seeded perturbation (and,
    // past the first, a slight seeded stray of the tempo, density, register and brightness),
    // normalised.
    Embedding variant(const Features& features, const std::string& seedKey, int index) const;
    // `variantsPerAnchor` variants of a prompt.
    std::vector<Embedding> encode(const std::string& prompt, const std::string& seedKey) const;

    const mlx::composer::StyleProjection& projection() const { return projection_; }

private:
    mlx::composer::StyleProjection projection_;
};

}  // namespace orvane
