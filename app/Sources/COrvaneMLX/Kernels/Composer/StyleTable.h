#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "COrvaneMLX/Kernels/Composer/StyleProjection.h"

namespace orvane::mlx::composer {

// What every style token stands for: for each codebook level and code, the basis
// coordinates of its code vector. A frame's style is the sum over its unmasked slots.
class StyleTable {
public:
    static constexpr std::size_t levels = 6;
    static constexpr std::size_t codes = 1024;
    static constexpr std::size_t entrySize = StyleProjection::basisSize;
    static constexpr std::size_t valueCount = levels * codes * entrySize;
    static constexpr std::size_t codebookHalfCount = levels * codes * StyleProjection::dimension;

    // Projects every code vector of a half-precision codebook (levels × codes × 768) back
    // onto the style basis.
    static std::vector<float> fromCodebook(std::span<const std::uint16_t> halves, const StyleProjection& projection);

    // `values` must hold `valueCount` floats and outlive the table.
    explicit StyleTable(std::span<const float> values) : values_(values) {}

    // Style of twelve token slots as the model receives them (7 + code, or the mask 6).
    StyleVector decode(std::span<const std::int32_t> slots) const;
    // Style of plain code indices, one per level (−1 for none).
    StyleVector decodeCodes(std::span<const std::int32_t> codesPerLevel) const;

private:
    std::span<const float> values_;
};

}  // namespace orvane::mlx::composer
