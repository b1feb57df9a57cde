#pragma once

#include <string>

namespace orvane {
class NativeAudioEngine;
}

namespace orvane::cli {

// The labelled line that `play` and `daemon` print every second on standard error: what
// plays (station, key, strongest anchors), how generation keeps up (with the underruns),
// and paused, ducked,
// loading or the error when they hold.
std::string engineStatusLine(const NativeAudioEngine& engine);

}  // namespace orvane::cli
