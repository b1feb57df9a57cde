#pragma once

#include <string>

namespace orvane {
class NativeAudioEngine;
}

namespace orvane::cli {

// The one-line status that `play` and `daemon` print every second on standard error:
// station, key and chord length, the strongest anchors, buffered seconds, ms per generated
// second, and whether it is paused, ducked, loading or failed.
std::string engineStatusLine(const NativeAudioEngine& engine);

}  // namespace orvane::cli
