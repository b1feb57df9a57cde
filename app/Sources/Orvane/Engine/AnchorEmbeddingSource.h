#pragma once

#include <map>
#include <optional>
#include <string>

#include "Engine/MusicCoCaRVQ.h"
#include "Engine/PromptEncoder.h"
#include "Engine/StationEmbeddingStore.h"
#include "Stations/StationSpec.h"

namespace orvane {

// Where the style embeddings of a station's anchors come from. An anchor that the embeddings
// store holds under the prompt its station file gives (or under no recorded prompt) plays its
// stored variants; any other anchor (a new station, a new anchor, an edited prompt) is encoded
// from its prompt. Encodings are cached per anchor and prompt, so a prompt costs one encoding
// however often the tokens are refreshed.
//
// Threads: one thread at a time (the engine's generation worker).
class AnchorEmbeddingSource {
public:
    using Prompts = std::map<std::string, std::string>;  // anchor id → the text it is made from

    // The variants of one anchor.
    const StationEmbeddingStore::Variants& variants(const StationEmbeddingStore& store, const std::string& stationID,
                                                    const std::string& anchorID, const std::string& prompt);

    // One embedding per anchor of `weights` that `prompts` names: the drift through its
    // variants at `phase` when given, else its first variant. Feed it to MusicCoCaRVQ::blend.
    std::map<std::string, Embedding> embeddingsFor(const StationEmbeddingStore& store, const std::string& stationID,
                                                   const Prompts& prompts, const std::map<std::string, double>& weights,
                                                   std::optional<double> phase);

    // The station's style embedding for a blend of its anchors, as the engine plays it and
    // `tokenize --station` prints it: embeddingsFor, blended by weight. Nothing when no
    // anchor with an embedding has a weight above 0.
    std::optional<Embedding> styleBlend(const StationEmbeddingStore& store, const std::string& stationID,
                                        const Prompts& prompts, const std::map<std::string, double>& weights,
                                        std::optional<double> phase);
    // The blend step alone (MusicCoCaRVQ::blend), nothing when no anchor of `embeddings` has
    // a weight above 0.
    static std::optional<Embedding> blendOf(const std::map<std::string, double>& weights,
                                            const std::map<std::string, Embedding>& embeddings);
    // Each anchor of the station and the text it is made from.
    static Prompts stationPrompts(const StationSpec& spec);

    // Whether the store holds `anchorID` under this prompt (so no encoding is needed).
    static bool storeMatches(const StationEmbeddingStore& store, const std::string& stationID,
                             const std::string& anchorID, const std::string& prompt);

private:
    static constexpr std::size_t cacheLimit = 512;  // prompts kept before the cache starts over

    PromptEncoder encoder_;
    std::map<std::string, StationEmbeddingStore::Variants> cache_;  // seed key, newline, prompt
};

}  // namespace orvane
