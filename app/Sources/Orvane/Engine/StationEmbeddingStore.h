#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/MusicCoCaRVQ.h"

namespace orvane {

// The pre-computed style embeddings of every anchor of every station, read from
// "station_embeddings.json". A plain value; read-only after loading.
struct StationEmbeddingStore {
    using Variants = std::vector<Embedding>;  // never empty; each of 768 floats
    using Anchors = std::map<std::string, Variants>;

    // Station id → anchor id → variants. Every station of the file is present, even when
    // none of its anchors had a usable variant.
    std::map<std::string, Anchors> stations;
    // Station id → anchor id → the prompt the variants were made from, where the file
    // records one (its "prompt" string).
    std::map<std::string, std::map<std::string, std::string>> prompts;

    // Reads one file. Throws orvane::Error: "StationEmbeddingStore" 1 when the structure is
    // not stations → anchors → records; file and JSON syntax errors pass through. Variant
    // strings that are not strict standard Base64 of 3,072 bytes are skipped silently.
    static StationEmbeddingStore load(const std::filesystem::path& fileURL);
    // The same from the file's text.
    static StationEmbeddingStore parse(const std::string& text);

    // The anchors of `stationID`, or nullptr when the file had no such station.
    const Anchors* anchors(const std::string& stationID) const;
    // The recorded prompt of one anchor, or nullptr when the file gave none.
    const std::string* prompt(const std::string& stationID, const std::string& anchorID) const;

    // One embedding per anchor of `weights` that has variants under `stationID`: the drift
    // through its variants at `phase` when given, else its first variant. Feed the result
    // to MusicCoCaRVQ::blend.
    std::map<std::string, Embedding> embeddingsFor(const std::string& stationID,
                                                   const std::map<std::string, double>& weights,
                                                   std::optional<double> phase) const;

    bool operator==(const StationEmbeddingStore&) const = default;
};

}  // namespace orvane
