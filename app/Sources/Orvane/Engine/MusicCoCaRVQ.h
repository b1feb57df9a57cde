#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// A 768-dimensional style embedding.
using Embedding = std::vector<float>;

// The six-level residual vector quantiser that turns a style embedding into style tokens.
// Loaded once from "musiccoca_rvq6.f16" and immutable afterwards, so one instance may be
// shared between threads (hold it as std::shared_ptr<const MusicCoCaRVQ>). The codebooks
// stay in half precision as the file holds them (9.4 MB, not 18.9 MB of floats) and are
// widened as the products read them: the quantiser is bound by memory, not arithmetic.
class MusicCoCaRVQ {
public:
    static constexpr std::size_t dimension = 768;
    static constexpr std::size_t levels = 6;
    static constexpr std::size_t codesPerLevel = 1024;
    static constexpr std::size_t levelSize = codesPerLevel * dimension;
    static constexpr std::size_t elementCount = levels * levelSize;  // 4,718,592
    static constexpr std::size_t fileSize = elementCount * 2;        // 9,437,184 bytes of binary16
    static constexpr std::size_t tokenSlots = 12;

    // Slots 0…5 hold the code chosen at levels 0…5; slots 6…11 are −1 (no token).
    using Tokens = std::array<std::int32_t, tokenSlots>;

    // Reads and converts a codebook file. Throws orvane::Error: "MusicCoCaRVQ" 1 for a file
    // of the wrong size; file-system errors pass through.
    static MusicCoCaRVQ load(const std::filesystem::path& fileURL);
    // The same from the file's bytes (little-endian binary16, level, code, dimension order).
    static MusicCoCaRVQ fromHalfBytes(std::string_view bytes);
    // Codebooks in single precision, in the file's order, rounded to half precision;
    // `elementCount` values (else "MusicCoCaRVQ" 1). For generated codebooks in tools and tests.
    static MusicCoCaRVQ fromFloats(std::vector<float> codebooks);

    MusicCoCaRVQ(MusicCoCaRVQ&&) noexcept = default;
    MusicCoCaRVQ& operator=(MusicCoCaRVQ&&) noexcept = default;
    MusicCoCaRVQ(const MusicCoCaRVQ&) = delete;  // 9 MB: share it, do not copy it
    MusicCoCaRVQ& operator=(const MusicCoCaRVQ&) = delete;

    // Level `level` (0…5), widened: 1024 code vectors of 768 floats, row by row.
    std::vector<float> codebook(std::size_t level) const;
    // Code vector `code` (0…1023) of level `level` (0…5), widened: 768 floats.
    std::array<float, dimension> codeVector(std::size_t level, std::size_t code) const;
    // Squared Euclidean length of code vector `code` of level `level`.
    float norm(std::size_t level, std::size_t code) const { return norms_[level * codesPerLevel + code]; }

    // Quantises `embedding` (normalised first) level by level, each level coding the residual
    // of the previous ones; the nearest code wins, the lowest index on ties. Throws
    // orvane::Error ("MusicCoCaRVQ" 2) when the embedding does not hold 768 values.
    // Allocates nothing.
    Tokens tokenize(std::span<const float> embedding) const;

    // Operations on embeddings that need no codebook.

    // `v` scaled to unit length; returned unchanged when its length is 1e-8 or less.
    static Embedding l2Normalize(std::span<const float> v);
    // The weighted sum of the anchors' embeddings, normalised. Weights ≤ 0 and anchors with
    // no embedding of 768 values are skipped; when nothing is added, 768 zeros come back.
    static Embedding blend(const std::map<std::string, double>& weights,
                           const std::map<std::string, Embedding>& embeddings);
    // A periodic raised-cosine cross-fade through an anchor's variants: one turn of `phase`
    // (0 → 1) visits each variant once, the last fading back into the first. Normalised,
    // except that a single variant comes back as it is and no variants give 768 zeros.
    static Embedding driftVariants(const std::vector<Embedding>& variants, double phase);

private:
    explicit MusicCoCaRVQ(std::vector<std::uint16_t> codebooks);
    const std::uint16_t* row(std::size_t level, std::size_t code) const {
        return codebooks_.data() + (level * codesPerLevel + code) * dimension;
    }

    std::vector<std::uint16_t> codebooks_;  // binary16, levels × codes × dimension
    std::vector<float> norms_;      // levels × codes
};

}  // namespace orvane
