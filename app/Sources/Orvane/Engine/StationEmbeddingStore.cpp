/*
 * Turns the JSON text of pre-computed embeddings into nested maps and answers lookups from them.
 * Parsing checks the shape of the whole tree before it decodes anything: a wrong shape throws,
 * while a variant that fails to decode just drops out. The two finders return pointers into the
 * store's own maps, so a result is valid only while the store and that entry exist. The embedding
 * lookup builds on the station finder and returns copies.
 */
#include "Engine/StationEmbeddingStore.h"

#include <bit>
#include <cstdint>
#include <optional>

#include <sodium.h>

#include "Shell/Error.h"
#include "Shell/Json.h"

namespace orvane {
namespace {

using json::Json;

constexpr std::size_t variantBytes = MusicCoCaRVQ::dimension * sizeof(float);  // 3,072

Error invalidFile() { return Error(ErrorDomain::stationEmbeddingStore, 1, "Invalid station_embeddings.json"); }

// Stations → anchors → records, every level an object.
bool hasValidStructure(const Json& root) {
    if (!root.is_object()) return false;
    auto stations = root.find("stations");
    if (stations == root.end() || !stations->is_object()) return false;
    for (const Json& anchors : *stations) {
        if (!anchors.is_object()) return false;
        for (const Json& record : anchors) {
            if (!record.is_object()) return false;
        }
    }
    return true;
}

// Strict standard Base64 ("=" padding, nothing else) of exactly 768 little-endian floats.
std::optional<Embedding> decodeVariant(const std::string& text) {
    unsigned char bytes[variantBytes + 3];
    std::size_t length = 0;
    // The null ignore list makes even a line break an error, and the null end pointer makes unread
    // trailing characters one. 3,072 bytes take exactly 4,096 characters, so a text of the right
    // length has no padding.
    if (sodium_base642bin(bytes, sizeof bytes, text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != variantBytes) {
        return std::nullopt;
    }
    Embedding values(MusicCoCaRVQ::dimension);
    for (std::size_t k = 0; k < values.size(); ++k) {
        const unsigned char* b = bytes + 4 * k;
        // Assembling the bytes by shifts gives the same float on hosts of either byte order: 00 00
        // 80 3F becomes 0x3F800000, which is 1.0.
        values[k] = std::bit_cast<float>(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                                         std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
    }
    return values;
}

// The decodable variants of one anchor record, in file order.
StationEmbeddingStore::Variants readVariants(const Json& record) {
    StationEmbeddingStore::Variants variants;
    auto list = record.find("variants_f32_b64");
    if (list == record.end() || !list->is_array()) return variants;
    for (const Json& item : *list) {
        // One item that is not a string discards the whole list, unlike a string that fails to
        // decode, which is skipped alone below.
        if (!item.is_string()) return {};
    }
    for (const Json& item : *list) {
        if (auto v = decodeVariant(item.get_ref<const std::string&>())) variants.push_back(std::move(*v));
    }
    return variants;
}

}  // namespace

StationEmbeddingStore StationEmbeddingStore::load(const std::filesystem::path& fileURL) {
    return parse(json::readFile(fileURL));
}

StationEmbeddingStore StationEmbeddingStore::parse(const std::string& text) {
    const Json root = json::parse(text);
    // The loops below index and iterate without checks of their own, so they rely on this test
    // having passed.
    if (!hasValidStructure(root)) throw invalidFile();
    StationEmbeddingStore store;
    const Json& stations = root["stations"];
    for (auto station = stations.begin(); station != stations.end(); ++station) {
        // Creates the station's entry before looking at its anchors, so a station without usable
        // ones yields an empty map from the finder, not nullptr.
        Anchors& anchors = store.stations[station.key()];
        for (auto anchor = station->begin(); anchor != station->end(); ++anchor) {
            Variants variants = readVariants(anchor.value());
            // Keeps empty variant lists out of the map; the anchor's prompt is left out with them.
            if (variants.empty()) continue;
            anchors[anchor.key()] = std::move(variants);
            auto prompt = anchor->find("prompt");
            if (prompt != anchor->end() && prompt->is_string()) {
                store.prompts[station.key()][anchor.key()] = prompt->get<std::string>();
            }
        }
    }
    return store;
}

const StationEmbeddingStore::Anchors* StationEmbeddingStore::anchors(const std::string& stationID) const {
    auto it = stations.find(stationID);
    return it == stations.end() ? nullptr : &it->second;
}

const std::string* StationEmbeddingStore::prompt(const std::string& stationID, const std::string& anchorID) const {
    auto station = prompts.find(stationID);
    if (station == prompts.end()) return nullptr;
    auto it = station->second.find(anchorID);
    return it == station->second.end() ? nullptr : &it->second;
}

std::map<std::string, Embedding> StationEmbeddingStore::embeddingsFor(const std::string& stationID,
                                                                      const std::map<std::string, double>& weights,
                                                                      std::optional<double> phase) const {
    std::map<std::string, Embedding> embeddings;
    const Anchors* known = anchors(stationID);
    if (known == nullptr) return embeddings;
    // Only the keys of the weights matter here: an anchor with weight 0 still gets its embedding.
    for (const auto& entry : weights) {
        auto it = known->find(entry.first);
        if (it == known->end() || it->second.empty()) continue;
        embeddings[entry.first] = phase ? MusicCoCaRVQ::driftVariants(it->second, *phase) : it->second.front();
    }
    return embeddings;
}

}  // namespace orvane
