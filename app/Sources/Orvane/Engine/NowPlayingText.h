#pragma once

#include <map>
#include <string>

namespace orvane {

// The anchor mix as the user reads it: "piano 70% · strings 30%", largest weight first
// (equal weights by anchor id); each percentage rounded half away from zero. Empty for no
// weights.
std::string nowPlayingText(const std::map<std::string, double>& weights);

// `value` rounded half away from zero to two decimals.
double roundedToHundredths(double value);

}  // namespace orvane
