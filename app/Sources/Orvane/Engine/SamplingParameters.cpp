/*
 * Maps a station's loosely typed number parameters to the fixed settings the model takes, filling
 * gaps with defaults and, for the small model, shifting three values within limits. The functions
 * keep no state besides a constant table of defaults.
 */
#include "Engine/SamplingParameters.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane {

namespace {

double valueOr(const SamplingParameters::Params& params, const char* key, double fallback) {
    auto it = params.find(key);
    return it == params.end() ? fallback : it->second;
}

// Rounds half away from zero; a value that is not finite or does not fit takes `fallback`.
std::int32_t roundedInt(const SamplingParameters::Params& params, const char* key, std::int32_t fallback) {
    auto it = params.find(key);
    if (it == params.end()) return fallback;
    // Rounding comes before the range test, so the value tested is the one that is cast; casting
    // an out-of-range double would be undefined.
    double r = std::round(it->second);
    if (!std::isfinite(r) || r < std::numeric_limits<std::int32_t>::min() ||
        r > std::numeric_limits<std::int32_t>::max()) {
        return fallback;
    }
    return static_cast<std::int32_t>(r);
}

}  // namespace

const SamplingParameters::Params& SamplingParameters::engineDefaults() {
    static const Params defaults = {
        {"cfg_notes", 0.0},
        {"cfg_drums", 4.0},
        {"musiccoca_masked_tail_levels", 6.0},
        {"drumless", 0.0},
    };
    return defaults;
}

SamplingParameters::Params SamplingParameters::effective(const Params& params) {
    Params out = params;
    // emplace leaves an existing key alone, which is what lets the station's value win.
    for (const auto& [key, value] : engineDefaults()) out.emplace(key, value);
    return out;
}

SamplingParameters SamplingParameters::from(const Params& params, bool smallModel) {
    const SamplingParameters base;
    SamplingParameters s;
    s.maskedTailLevels = roundedInt(params, "musiccoca_masked_tail_levels", base.maskedTailLevels);
    s.drumless = valueOr(params, "drumless", 0) >= 0.5;
    double temperature = valueOr(params, "temperature", 0.94);
    // Held in 64 bits so that subtracting 2 below cannot overflow, even from the smallest 32-bit
    // value.
    std::int64_t topK = roundedInt(params, "top_k", base.topK);
    double style = valueOr(params, "cfg_musiccoca", 4.4);
    // The defaults 0.94, 26 and 4.4 become 0.90, 24 and 4.7. The limits also pull in a station's
    // own extremes: a top_k of 10 rises to 18, and a style of 6 drops to 5.
    if (smallModel) {
        temperature = std::max(temperature - 0.04, 0.86);
        topK = std::min<std::int64_t>(std::max<std::int64_t>(topK - 2, 18), 26);
        style = std::min(style + 0.3, 5.0);
    }
    s.temperature = static_cast<float>(temperature);
    s.topK = static_cast<std::int32_t>(topK);
    s.styleGuidance = static_cast<float>(style);
    s.noteGuidance = static_cast<float>(valueOr(params, "cfg_notes", 0));
    s.drumGuidance = static_cast<float>(valueOr(params, "cfg_drums", 4));
    return s;
}

SamplingParameters::Guidance SamplingParameters::guided(float noteStrength, float styleCeiling) const {
    return {std::min(styleCeiling, styleGuidance), std::max(noteStrength, noteGuidance), drumGuidance};
}

}  // namespace orvane
