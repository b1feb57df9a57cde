// Any station_embeddings.json text either parses into embeddings of 768 values, or fails
// with orvane::Error. Any other outcome is a finding.
#include <cstdlib>
#include <string>

#include "Engine/StationEmbeddingStore.h"
#include "OrvaneBase/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto store = orvane::StationEmbeddingStore::parse(std::string(reinterpret_cast<const char*>(data), size));
        for (const auto& [station, anchors] : store.stations) {
            std::map<std::string, double> weights;
            for (const auto& [anchor, variants] : anchors) {
                for (const auto& variant : variants) {
                    if (variant.size() != 768) std::abort();
                }
                weights[anchor] = 1;
            }
            store.embeddingsFor(station, weights, 0.37);
        }
    } catch (const orvane::Error&) {
    }
    return 0;
}
