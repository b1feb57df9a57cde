#pragma once

#include <string>

namespace orvane {
class NativeAudioEngine;
}

namespace orvane::cli {

// The one-line status that `play` and `daemon` print every second on standard error:
// station, now playing, buffered seconds, ms per generated second and harmony.
std::string engineStatusLine(const NativeAudioEngine& engine);

}  // namespace orvane::cli
