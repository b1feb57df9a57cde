/*
 * Turns a map of anchor weights into one line of percentages, relying on the map's key order and a
 * stable sort to settle ties.
 */
#include "Engine/NowPlayingText.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace orvane {

std::string nowPlayingText(const std::map<std::string, double>& weights) {
    std::vector<std::pair<std::string, double>> entries(weights.begin(), weights.end());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text;
    for (const auto& [id, weight] : entries) {
        if (!text.empty()) text += " \u00b7 ";
        // Each share is rounded alone, so three weights of 1/3 read 33% each and add up to 99%.
        text += id + " " + std::to_string(static_cast<long long>(std::round(weight * 100))) + "%";
    }
    return text;
}

double roundedToHundredths(double value) { return std::round(value * 100) / 100; }

}  // namespace orvane
