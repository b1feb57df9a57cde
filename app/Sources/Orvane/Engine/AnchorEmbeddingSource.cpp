/*
 * Turns a station's anchor weights into one style embedding. styleBlend runs embeddingsFor, which
 * asks variants for each anchor that has a prompt and keeps either a drift through them or the
 * first one, and blendOf then mixes the results by weight. variants prefers the vectors in the
 * store and falls back on the encoder, whose output stays in cache_ for later calls.
 */
#include "Engine/AnchorEmbeddingSource.h"

#include <algorithm>

namespace orvane {

bool AnchorEmbeddingSource::storeMatches(const StationEmbeddingStore& store, const std::string& stationID,
                                         const std::string& anchorID, const std::string& prompt) {
    const StationEmbeddingStore::Anchors* anchors = store.anchors(stationID);
    if (anchors == nullptr) return false;
    auto it = anchors->find(anchorID);
    // An anchor listed with no variants counts as not held, so variants encodes its prompt instead
    // of returning an empty list.
    if (it == anchors->end() || it->second.empty()) return false;
    const std::string* recorded = store.prompt(stationID, anchorID);
    return recorded == nullptr || *recorded == prompt;
}

// The reference points into the store or into cache_, so it holds only until the store changes or
// a later call empties the cache. Use it before asking for the next anchor, as embeddingsFor does.
const StationEmbeddingStore::Variants& AnchorEmbeddingSource::variants(const StationEmbeddingStore& store,
                                                                       const std::string& stationID,
                                                                       const std::string& anchorID,
                                                                       const std::string& prompt) {
    // at() cannot throw here: storeMatches has just found both the station and the anchor.
    if (storeMatches(store, stationID, anchorID, prompt)) return store.anchors(stationID)->at(anchorID);
    const std::string seed = PromptEncoder::seedKey(stationID, anchorID);
    const std::string key = seed + "\n" + prompt;
    auto cached = cache_.find(key);
    if (cached != cache_.end()) return cached->second;
    // Clearing comes before the insertion, so the new entry survives and its reference is good on
    // return; references from earlier calls are not.
    if (cache_.size() >= cacheLimit) cache_.clear();
    return cache_.emplace(key, encoder_.encode(prompt, seed)).first->second;
}

std::map<std::string, Embedding> AnchorEmbeddingSource::embeddingsFor(const StationEmbeddingStore& store,
                                                                      const std::string& stationID,
                                                                      const Prompts& prompts,
                                                                      const std::map<std::string, double>& weights,
                                                                      std::optional<double> phase) {
    std::map<std::string, Embedding> embeddings;
    // An anchor with weight 0 still gets its embedding here, and may cost an encoding; the weight
    // only counts in the blend.
    for (const auto& entry : weights) {
        auto prompt = prompts.find(entry.first);
        if (prompt == prompts.end()) continue;
        const StationEmbeddingStore::Variants& v = variants(store, stationID, entry.first, prompt->second);
        if (v.empty()) continue;
        embeddings[entry.first] = phase ? MusicCoCaRVQ::driftVariants(v, *phase) : v.front();
    }
    return embeddings;
}

std::optional<Embedding> AnchorEmbeddingSource::styleBlend(const StationEmbeddingStore& store,
                                                           const std::string& stationID, const Prompts& prompts,
                                                           const std::map<std::string, double>& weights,
                                                           std::optional<double> phase) {
    return blendOf(weights, embeddingsFor(store, stationID, prompts, weights, phase));
}

std::optional<Embedding> AnchorEmbeddingSource::blendOf(const std::map<std::string, double>& weights,
                                                        const std::map<std::string, Embedding>& embeddings) {
    // One anchor must have both a positive weight and an embedding. With weights {a: 0, b: 0.5}
    // and an embedding for a alone, neither qualifies and the result is nothing, where
    // MusicCoCaRVQ::blend would give a vector of zeros.
    const bool anyShare = std::any_of(weights.begin(), weights.end(), [&](const auto& entry) {
        return entry.second > 0 && embeddings.count(entry.first) > 0;
    });
    if (!anyShare) return std::nullopt;
    return MusicCoCaRVQ::blend(weights, embeddings);
}

AnchorEmbeddingSource::Prompts AnchorEmbeddingSource::stationPrompts(const StationSpec& spec) {
    Prompts prompts;
    for (const std::string& id : spec.anchorOrder) prompts[id] = PromptEncoder::stationPrompt(spec, id);
    return prompts;
}

}  // namespace orvane
