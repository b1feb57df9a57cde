#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace orvane {

// A weight as the whole percentage the user reads: × 100, rounded half away from zero
// (0.125 is 13, 0.004 is 0).
int wholePercent(double weight);

// The anchor mix as "name NN%" entries: largest weight first, equal weights by anchor id,
// at most `limit` of them. `nameOf` turns an anchor id into the name shown (the id itself
// when empty). Every entry is kept, including ones that round to 0 %; the percentages are
// not adjusted to add up to 100.
std::vector<std::string> weightEntries(const std::map<std::string, double>& weights,
                                       std::size_t limit = std::numeric_limits<std::size_t>::max(),
                                       const std::function<std::string(const std::string&)>& nameOf = {});

// The anchor mix as the user reads it: the entries joined by " · " ("piano 70% · strings
// 30%"). Empty for no weights.
std::string nowPlayingText(const std::map<std::string, double>& weights);

// `value` rounded half away from zero to two decimals.
double roundedToHundredths(double value);

}  // namespace orvane
