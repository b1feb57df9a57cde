/*
 * Moves a weight map one step toward a target, treating a key missing on either side as 0, so
 * anchors fade in and out.
 */
#include "Engine/WeightRamp.h"

#include <algorithm>

namespace orvane {

double WeightRamp::alpha(double rampSeconds) {
    // Written as a negation so that NaN also jumps at once.
    if (!(rampSeconds > 0)) return 1.0;
    return std::min(1.0 / rampSeconds, 1.0);
}

WeightRamp::Weights WeightRamp::step(const Weights& current, const Weights& target, double rampSeconds) {
    if (target.empty()) return current;
    const double a = alpha(rampSeconds);
    auto valueIn = [](const Weights& map, const std::string& key) {
        auto it = map.find(key);
        return it == map.end() ? 0.0 : it->second;
    };

    Weights next;
    double sum = 0;
    auto consider = [&](const std::string& key) {
        if (next.count(key) != 0) return;
        double c = valueIn(current, key);
        // With a ramp of 4, going from {a: 1} to {b: 1} gives a = 0.75 and b = 0.25.
        double v = c + a * (valueIn(target, key) - c);
        if (v > dropThreshold) {
            next[key] = v;
            sum += v;
        }
    };
    for (const auto& entry : current) consider(entry.first);
    for (const auto& entry : target) consider(entry.first);

    // If every weight was dropped, the result stays empty and nothing is divided by zero.
    if (sum > 0) {
        for (auto& entry : next) entry.second /= sum;
    }
    return next;
}

}  // namespace orvane
