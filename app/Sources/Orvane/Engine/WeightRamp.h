#pragma once

#include <map>
#include <string>

namespace orvane {

// Moves anchor weights toward a target by a fixed fraction of the remaining distance per
// generated second, so a change of blend is never heard as a jump.
struct WeightRamp {
    using Weights = std::map<std::string, double>;

    // Ramped weights at or below this are dropped from the mix.
    static constexpr double dropThreshold = 1e-4;

    // The fraction of the distance closed per step: 1 / rampSeconds, at most 1; a ramp time
    // of 0 or less jumps at once.
    static double alpha(double rampSeconds);

    // One step from `current` toward `target`, renormalised to sum 1. An empty target
    // leaves `current` as it is.
    static Weights step(const Weights& current, const Weights& target, double rampSeconds);
};

}  // namespace orvane
