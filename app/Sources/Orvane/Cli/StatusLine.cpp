#include "Cli/StatusLine.h"

#include <cstdio>

#include "Engine/NativeAudioEngine.h"

namespace orvane::cli {

std::string engineStatusLine(const NativeAudioEngine& engine) {
    EngineStatus s = engine.snapshot();
    std::string line = s.stationName + " \u00b7 " + (s.nowPlaying.empty() ? "\u2014" : s.nowPlaying);
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, " \u00b7 buffer %.1fs \u00b7 %.1f ms per second \u00b7 ", s.bufferedSeconds,
                  s.lastChunkMs);
    line += numbers + engine.harmonyText();
    if (s.paused) line += " \u00b7 paused";
    if (s.ducked) line += " \u00b7 ducked";
    if (!s.ready && !s.error) line += " \u00b7 loading";
    if (s.error) line += " \u00b7 " + *s.error;
    return line;
}

}  // namespace orvane::cli
