#include "Cli/StatusLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "Engine/NativeAudioEngine.h"

namespace orvane::cli {

std::string engineStatusLine(const NativeAudioEngine& engine) {
    EngineStatus s = engine.snapshot();
    std::string line = s.stationName;
    // The harmony text reads "C major · 3.0s" (or "Free" without the guide).
    const std::string harmony = engine.harmonyText();
    const std::string dot = " \u00b7 ";
    if (auto split = harmony.find(dot); split != std::string::npos) {
        line += dot + "key " + harmony.substr(0, split) + dot + "chords of " + harmony.substr(split + dot.size());
    } else if (!harmony.empty()) {
        line += dot + "harmony " + harmony;
    }
    std::vector<std::pair<double, std::string>> strongest;
    for (const auto& [id, w] : s.weights) strongest.emplace_back(w, id);
    std::sort(strongest.rbegin(), strongest.rend());
    if (!strongest.empty()) {
        line += " \u00b7 playing";
        for (std::size_t i = 0; i < strongest.size() && i < 3; ++i) {
            line += (i == 0 ? " " : ", ") + strongest[i].second + " " +
                    std::to_string(static_cast<int>(std::lround(strongest[i].first * 100))) + "%";
        }
    }
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, " \u00b7 buffered %.1f s \u00b7 %.0f ms to generate 1 s", s.bufferedSeconds,
                  s.lastChunkMs);
    line += numbers;
    // Dropouts are heard, so they are shown: frames the ring could not supply, and the
    // device's own underflows once there are any.
    line += " \u00b7 underruns " + std::to_string(s.underrunFrames) + " frames";
    if (s.deviceUnderflows > 0) line += ", " + std::to_string(s.deviceUnderflows) + " device underflows";
    for (const std::string& network : s.networkOutputs) line += " \u00b7 " + network;
    if (s.paused) line += " \u00b7 paused";
    if (s.ducked) line += " \u00b7 ducked";
    if (!s.ready && !s.error) line += " \u00b7 loading";
    if (s.error) line += " \u00b7 error: " + *s.error;
    return line;
}

}  // namespace orvane::cli
