#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "COrvaneMLX/Kernels/Composer/StyleTable.h"

namespace orvane::mlx::composer {

// What one pitch of the guidance table says, as the model receives it.
enum class PitchCode : std::uint8_t { none, outside, chordStart, chordHeld };

// One token input decoded: its style and its pitch guidance.
struct TokenFrame {
    StyleVector style{};
    std::array<PitchCode, 128> pitch{};
    bool hasPitchGuidance = false;  // any pitch slot unmasked
    bool drumless = false;          // slot 140 = 7
    int chordMask = 0;              // pitch classes marked as chord tones
    int scaleMask = 0;              // pitch classes not marked outside (with guidance)
    int lowestChordPitch = -1;

    // `slots`: the 141 token values (7 + value, 6 = mask).
    static TokenFrame decode(std::span<const std::int32_t> slots, const StyleTable& table);
};

// A step's conditioning: the full tokens, the negative inputs the export declares, and the
// sampling settings.
struct FrameConditioning {
    TokenFrame full;
    std::optional<TokenFrame> withoutStyle;
    std::optional<TokenFrame> withoutPitch;
    float temperature = 1;
    int topK = 40;
    float cfgStyle = 1;
    float cfgNotes = 1;
    float cfgDrums = 4;
};

}  // namespace orvane::mlx::composer
