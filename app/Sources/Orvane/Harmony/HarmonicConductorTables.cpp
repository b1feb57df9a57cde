// The conductor's fixed musical material: scale modes and progressions per mode.
#include "Harmony/HarmonicConductor.h"

#include <bit>

namespace orvane {

using Mode = HarmonicConductor::ScaleMode;

// Each chord is bass / {upper tones}, in semitones above the tonic.
const std::array<HarmonicConductor::Progression, 4> HarmonicConductor::majorProgressions{{
    {{{0, {4, 7, 11}}, {9, {0, 4, 7}}, {5, {9, 0, 4}}, {7, {11, 2, 4}}}},
    {{{0, {4, 7, 11}}, {4, {7, 11, 2}}, {9, {0, 4, 11}}, {5, {9, 0, 4}}}},
    {{{5, {9, 0, 4}}, {0, {4, 7, 11}}, {2, {5, 9, 0}}, {7, {11, 2, 9}}}},
    {{{9, {0, 4, 7}}, {5, {9, 0, 4}}, {0, {4, 7, 11}}, {7, {11, 2, 4}}}},
}};

// Rows are picked by position: bit i of a station's mask for this mode selects row i, so inserting
// or reordering rows changes what existing masks choose. Upper tones are pitch classes within one
// octave, so {10, {2, 5, 7}} lists 2 after the bass 10 without adding 12.
const std::array<HarmonicConductor::Progression, 3> HarmonicConductor::minorProgressions{{
    {{{0, {3, 7, 10}}, {8, {0, 3, 7}}, {3, {7, 10, 2}}, {10, {2, 5, 7}}}},
    {{{0, {2, 3, 7}}, {5, {8, 0, 3}}, {8, {0, 3, 7}}, {7, {10, 2, 5}}}},
    {{{8, {0, 3, 7}}, {10, {2, 5, 7}}, {0, {3, 7, 10}}, {3, {7, 10, 2}}}},
}};

const std::array<HarmonicConductor::Progression, 3> HarmonicConductor::dorianProgressions{{
    {{{0, {3, 7, 10}}, {5, {9, 0, 2}}, {0, {2, 3, 7}}, {10, {2, 5, 9}}}},
    {{{2, {5, 9, 0}}, {0, {3, 7, 10}}, {5, {9, 0, 4}}, {10, {2, 5, 9}}}},
    {{{0, {3, 7, 10}}, {3, {7, 10, 2}}, {5, {9, 0, 3}}, {0, {2, 7, 10}}}},
}};

// The two rows here make only mask bits 0 and 1 meaningful for this mode. The 6 in {6, 9, 11} is
// the raised fourth that separates this scale from major.
const std::array<HarmonicConductor::Progression, 2> HarmonicConductor::lydianProgressions{{
    {{{0, {4, 7, 11}}, {2, {6, 9, 11}}, {0, {2, 7, 11}}, {9, {0, 4, 7}}}},
    {{{0, {4, 7, 11}}, {7, {11, 2, 9}}, {2, {6, 9, 11}}, {0, {4, 7, 11}}}},
}};

std::string_view HarmonicConductor::rawValue(ScaleMode mode) {
    switch (mode) {
        case Mode::major: return "major";
        case Mode::minor: return "minor";
        case Mode::dorian: return "Dorian";
        case Mode::lydian: return "Lydian";
    }
    // Reached only if mode holds a value that no case names; the function then still returns a
    // valid name.
    return "major";
}

// The arrays are static, so the returned reference stays valid after the call.
const std::array<int, 7>& HarmonicConductor::intervals(ScaleMode mode) {
    static constexpr std::array<int, 7> major{0, 2, 4, 5, 7, 9, 11};
    static constexpr std::array<int, 7> minor{0, 2, 3, 5, 7, 8, 10};
    static constexpr std::array<int, 7> dorian{0, 2, 3, 5, 7, 9, 10};
    static constexpr std::array<int, 7> lydian{0, 2, 4, 6, 7, 9, 11};
    switch (mode) {
        case Mode::major: return major;
        case Mode::minor: return minor;
        case Mode::dorian: return dorian;
        case Mode::lydian: return lydian;
    }
    return major;
}

// The span views a static table without copying it. Lengths differ by mode, from two to four rows,
// so callers must use its size.
std::span<const HarmonicConductor::Progression> HarmonicConductor::progressions(ScaleMode mode) {
    switch (mode) {
        case Mode::major: return majorProgressions;
        case Mode::minor: return minorProgressions;
        case Mode::dorian: return dorianProgressions;
        case Mode::lydian: return lydianProgressions;
    }
    return majorProgressions;
}

namespace {
// Drops bits beyond the table and treats an empty result as "all rows", so at least one bit is
// set. With two rows, all is 0b11; a mask of 0b1100 becomes 0 and therefore 0b11. The mode's
// numeric value indexes the masks, so both must keep the same order.
std::uint8_t maskOf(const HarmonicConductor::StationProfile& profile, Mode mode, std::size_t tableSize) {
    const auto all = static_cast<std::uint8_t>((1u << tableSize) - 1);
    const std::uint8_t mask = profile.progressionMasks[static_cast<std::size_t>(mode)] & all;
    return mask == 0 ? all : mask;
}
}  // namespace

int HarmonicConductor::paletteSize(const StationProfile& profile, ScaleMode mode) {
    return std::popcount(maskOf(profile, mode, progressions(mode).size()));
}

// Wraps index around the number of allowed rows, then walks to that set bit. In the major table
// with mask 0b1010, index 3 gives 3 % 2 = 1, which skips row 1 and returns row 3. The modulo
// relies on maskOf leaving at least one bit.
const HarmonicConductor::Progression& HarmonicConductor::paletteProgression(const StationProfile& profile,
                                                                            ScaleMode mode, int index) {
    const auto table = progressions(mode);
    const std::uint8_t mask = maskOf(profile, mode, table.size());
    int wanted = index % std::popcount(mask);
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The short circuit means wanted counts down on allowed rows only.
        if (((mask >> i) & 1) && wanted-- == 0) return table[i];
    }
    return table[0];
}

// Matching is exact and case-sensitive, and an unknown station gets the last profile. The values
// are positional, so they must follow the field order of StationProfile.
HarmonicConductor::StationProfile HarmonicConductor::profile(std::string_view stationID) {
    if (stationID == "classical") return {Mode::major, Mode::minor, 75, 1.9f, 3.8f, false};
    if (stationID == "ambient") return {Mode::lydian, Mode::lydian, 125, 1.6f, 3.8f, true};
    if (stationID == "lofi" || stationID == "lofi-hiphop") return {Mode::dorian, Mode::dorian, 64, 1.7f, 3.8f, false};
    if (stationID == "jazz") return {Mode::dorian, Mode::dorian, 64, 1.5f, 3.8f, false};
    if (stationID == "acoustic") return {Mode::major, Mode::minor, 75, 1.8f, 3.8f, false};
    return {Mode::major, Mode::dorian, 75, 1.8f, 3.8f, false};
}

}  // namespace orvane
