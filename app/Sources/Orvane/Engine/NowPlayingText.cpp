/*
 * Turns anchor weights and levels into the figures a user reads. nowPlayingText joins what
 * weightEntries sorts, cuts and formats, and each share passes through wholePercent; nothing here
 * keeps state.
 */
#include "Engine/NowPlayingText.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvane {

int wholePercent(double weight) { return static_cast<int>(std::lround(weight * 100)); }

std::vector<std::string> weightEntries(const std::map<std::string, double>& weights, std::size_t limit,
                                       const std::function<std::string(const std::string&)>& nameOf) {
    // The map is ordered by id, so a stable sort by weight leaves equal weights in id order.
    std::vector<std::pair<std::string, double>> entries(weights.begin(), weights.end());
    // The comparison must stay strict: with >= equal weights would break the ordering
    // std::stable_sort requires.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    // Cut after sorting, so the smallest weights are the ones dropped.
    if (entries.size() > limit) entries.resize(limit);
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& [id, weight] : entries) {
        out.push_back((nameOf ? nameOf(id) : id) + " " + std::to_string(wholePercent(weight)) + "%");
    }
    return out;
}

std::string nowPlayingText(const std::map<std::string, double>& weights) {
    std::string text;
    for (const std::string& entry : weightEntries(weights)) {
        if (!text.empty()) text += " \u00b7 ";
        text += entry;
    }
    return text;
}

// -3.146 becomes -3.15, and a tiny negative such as -0.004 becomes negative zero.
double roundedToHundredths(double value) { return std::round(value * 100) / 100; }

}  // namespace orvane
