/*
 * Splits a frame of token slots into style (0–11), one code per pitch (12–139) and the drum flag
 * (140), and folds the pitch codes into chord and scale masks.
 */
#include "COrvaneMLX/Kernels/Composer/FrameConditioning.h"

namespace orvane::mlx::composer {

TokenFrame TokenFrame::decode(std::span<const std::int32_t> slots, const StyleTable& table) {
    TokenFrame f;
    if (slots.size() < 141) return f;
    f.style = table.decode(slots.subspan(0, 12));
    for (int p = 0; p < 128; ++p) {
        std::int32_t v = slots[12 + static_cast<std::size_t>(p)];
        PitchCode code = v == 7 ? PitchCode::outside : v == 9 ? PitchCode::chordStart : v == 10 ? PitchCode::chordHeld
                                                                                                  : PitchCode::none;
        // A value without a code of its own, such as 8, still counts as guidance.
        if (v != 6) f.hasPitchGuidance = true;
        f.pitch[static_cast<std::size_t>(p)] = code;
        if (code == PitchCode::chordStart || code == PitchCode::chordHeld) {
            f.chordMask |= 1 << (p % 12);
            if (f.lowestChordPitch < 0) f.lowestChordPitch = p;
        }
    }
    if (f.hasPitchGuidance) {
        int outside = 0;
        for (int p = 24; p < 108; ++p) {
            if (f.pitch[static_cast<std::size_t>(p)] == PitchCode::outside) outside |= 1 << (p % 12);
        }
        // One outside pitch removes its class in every octave: 61 alone clears bit 1 and gives
        // 0xFFD.
        f.scaleMask = 0xFFF & ~outside;
    }
    f.drumless = slots[140] == 7;
    return f;
}

}  // namespace orvane::mlx::composer
