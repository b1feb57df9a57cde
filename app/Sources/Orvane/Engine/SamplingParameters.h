#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace orvane {

// The settings handed to the model for every frame of one generated second, derived from
// the station's generation parameters.
struct SamplingParameters {
    using Params = std::map<std::string, double>;

    std::int32_t maskedTailLevels = 6;
    bool drumless = false;
    float temperature = 0.94f;
    std::int32_t topK = 26;
    float styleGuidance = 4.4f;  // "cfg_musiccoca"
    float noteGuidance = 0;      // "cfg_notes"
    float drumGuidance = 4;      // "cfg_drums"

    // The parameters the engine supplies when a station does not set them.
    static const Params& engineDefaults();
    // `params` laid over the engine defaults (a key in `params` wins).
    static Params effective(const Params& params);

    // Reads the parameters; missing keys take the defaults above. Integer settings are
    // rounded half away from zero; one that is not finite or does not fit 32 bits takes its
    // default. The small model samples a little cooler and narrower with stronger style.
    static SamplingParameters from(const Params& params, bool smallModel);

    // The guidance weights sent with a frame when the harmonic guide supplies its own bounds:
    // the style weight is capped by the guide's ceiling and the note weight raised to at
    // least its strength.
    struct Guidance {
        float style;
        float notes;
        float drums;
    };
    Guidance guided(float noteStrength, float styleCeiling) const;
    Guidance unguided() const { return {styleGuidance, noteGuidance, drumGuidance}; }
};

}  // namespace orvane
