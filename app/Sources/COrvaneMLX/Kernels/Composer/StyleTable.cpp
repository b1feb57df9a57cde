/*
 * Builds the table of per-code basis coordinates and decodes style tokens with it. Because
 * projection is linear, adding table entries equals projecting the sum of the code vectors, so
 * decoding never touches the 768-value vectors.
 */
#include "COrvaneMLX/Kernels/Composer/StyleTable.h"

#include <Eigen/Core>

namespace orvane::mlx::composer {

std::vector<float> StyleTable::fromCodebook(std::span<const std::uint16_t> halves, const StyleProjection& projection) {
    std::vector<float> table(valueCount, 0.0f);
    // A codebook of another size gives an all-zero table, whose sums decode to the neutral style.
    if (halves.size() != codebookHalfCount) return table;
    std::vector<float> code(StyleProjection::dimension);
    for (std::size_t row = 0; row < levels * codes; ++row) {
        for (std::size_t k = 0; k < code.size(); ++k) {
            code[k] = static_cast<float>(Eigen::numext::bit_cast<Eigen::half>(halves[row * code.size() + k]));
        }
        StyleProjection::Coordinates c = projection.project(std::span<const float>(code));
        for (std::size_t i = 0; i < entrySize; ++i) table[row * entrySize + i] = static_cast<float>(c[i]);
    }
    return table;
}

StyleVector StyleTable::decode(std::span<const std::int32_t> slots) const {
    std::array<std::int32_t, levels * 2> all;
    all.fill(-1);
    for (std::size_t i = 0; i < slots.size() && i < all.size(); ++i) {
        // Values below 7, the mask 6 included, stay −1 and are skipped below; token 12 means code
        // 5.
        if (slots[i] >= 7) all[i] = slots[i] - 7;
    }
    // Slots 6…11 repeat levels 0…5 when a caller sends them; the first six are the usual case.
    StyleProjection::Coordinates sum{};
    bool any = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::int32_t code = all[i];
        if (code < 0 || code >= static_cast<std::int32_t>(codes)) continue;
        // Entries lie level by level, then code by code; slot 7 wraps to level 1.
        const float* entry = &values_[((i % levels) * codes + static_cast<std::size_t>(code)) * entrySize];
        for (std::size_t k = 0; k < entrySize; ++k) sum[k] += entry[k];
        any = true;
    }
    return any ? StyleProjection::features(sum) : neutralStyle();
}

StyleVector StyleTable::decodeCodes(std::span<const std::int32_t> codesPerLevel) const {
    std::array<std::int32_t, levels * 2> slots;
    slots.fill(6);
    for (std::size_t l = 0; l < codesPerLevel.size() && l < levels; ++l) {
        // Adds the offset that decode() takes off again; negative codes keep the mask.
        if (codesPerLevel[l] >= 0) slots[l] = codesPerLevel[l] + 7;
    }
    return decode(slots);
}

}  // namespace orvane::mlx::composer
