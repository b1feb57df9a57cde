/*
 * Builds a station's harmony profile from the built-in one for its id, replacing only the fields
 * the spec sets. Mode names and progression keys share one case-sensitive lookup.
 */
#include "Engine/StationHarmony.h"

namespace orvane {

using Mode = HarmonicConductor::ScaleMode;

Mode scaleModeNamed(const std::string& name) {
    if (name == "minor") return Mode::minor;
    if (name == "dorian") return Mode::dorian;
    if (name == "lydian") return Mode::lydian;
    return Mode::major;
}

HarmonicConductor::StationProfile stationHarmonyProfile(const StationSpec& spec) {
    HarmonicConductor::StationProfile profile = HarmonicConductor::profile(spec.stationID);
    if (!spec.harmony) return profile;
    const StationSpec::Harmony& own = *spec.harmony;
    if (own.primaryMode) profile.primaryMode = scaleModeNamed(*own.primaryMode);
    if (own.alternateMode) profile.alternateMode = scaleModeNamed(*own.alternateMode);
    if (own.chordFrames) profile.chordFrames = *own.chordFrames;
    if (own.noteStrength) profile.noteStrength = static_cast<float>(*own.noteStrength);
    if (own.holdChordTones) profile.holdChordTones = *own.holdChordTones;
    for (const auto& [name, numbers] : own.progressions) {
        const Mode mode = scaleModeNamed(name);
        const std::size_t tableSize = HarmonicConductor::progressions(mode).size();
        // Numbers 0 and 2 give 1 | 4 = 5. Numbers outside the mode's table are ignored and
        // duplicates change nothing; if none remain the mask is 0, which allows the whole table.
        std::uint8_t mask = 0;
        for (int n : numbers) {
            if (n >= 0 && static_cast<std::size_t>(n) < tableSize) mask = static_cast<std::uint8_t>(mask | (1u << n));
        }
        profile.progressionMasks[static_cast<std::size_t>(mode)] = mask;
    }
    // Copied unchecked: the conductor applies the upper bound first and the lower one last, so the
    // lower wins if they cross, and it never goes below its own minimum of 40 frames.
    if (own.chordFramesRange) {
        profile.shortestChordFrames = own.chordFramesRange->first;
        profile.longestChordFrames = own.chordFramesRange->second;
    }
    return profile;
}

std::map<std::string, double> stationAnchorPaces(const StationSpec& spec) {
    return spec.harmony ? spec.harmony->anchorPace : std::map<std::string, double>{};
}

}  // namespace orvane
