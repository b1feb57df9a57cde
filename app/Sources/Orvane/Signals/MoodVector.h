#pragma once

#include <map>
#include <string>

namespace orvane {

// The four mood dimensions that station rules read, each in [0, 1].
struct MoodVector {
    double focus = 0.5;
    double energy = 0.5;
    double warmth = 0.5;
    double density = 0.5;

    bool operator==(const MoodVector&) const = default;

    // {"focus", "energy", "warmth", "density"} → value, as the engine takes it.
    std::map<std::string, double> asMap() const {
        return {{"focus", focus}, {"energy", energy}, {"warmth", warmth}, {"density", density}};
    }
};

}  // namespace orvane
