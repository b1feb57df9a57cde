#pragma once

#include <map>
#include <string>

#include "Harmony/HarmonicConductor.h"
#include "Stations/StationSpec.h"

namespace orvane {

// The harmonic character a station plays with: the conductor's built-in profile for its id,
// overlaid with whatever its file's "harmony" object sets.
HarmonicConductor::StationProfile stationHarmonyProfile(const StationSpec& spec);

// The station's own anchor paces (empty when the file sets none).
std::map<std::string, double> stationAnchorPaces(const StationSpec& spec);

// "major", "minor", "dorian" or "lydian" as a mode; anything else is major.
HarmonicConductor::ScaleMode scaleModeNamed(const std::string& name);

}  // namespace orvane
