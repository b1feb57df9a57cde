#pragma once

#include <vector>

namespace orvane {

// The soft cue at the end of a focus session: two bell-like tones a fifth apart, the second
// a little later, each a few quiet partials with a soft attack and a long decay. Mono,
// 48 kHz, peak about −12 dBFS before the volume.
class CueChime {
public:
    static constexpr double seconds = 2.4;
    static constexpr double peak = 0.25;

    // The samples, computed once.
    static const std::vector<float>& samples();
};

}  // namespace orvane
