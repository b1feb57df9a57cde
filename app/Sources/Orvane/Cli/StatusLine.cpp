/*
 * Turns the engine's state into one line of text and decides whether a given second's line is
 * written. The text comes from one snapshot plus the harmony, which is asked of the engine
 * separately. The decision compares chosen status fields with those of the previous tick, never
 * the text, so moving figures such as the buffered seconds do not count as a change. A printer
 * therefore has to be kept from one tick to the next.
 */
#include "Cli/StatusLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "Engine/NativeAudioEngine.h"
#include "Engine/NowPlayingText.h"

namespace orvane::cli {

std::string engineStatusLine(const NativeAudioEngine& engine) {
    EngineStatus s = engine.snapshot();
    std::string line = s.stationName;
    const std::string dot = " \u00b7 ";
    if (const auto harmony = engine.harmonySummary()) {
        char chords[32];
        std::snprintf(chords, sizeof chords, "%.1fs", harmony->chordSeconds);
        line += dot + "key " + harmony->key + dot + "chords of " + chords;
    } else if (const std::string text = engine.harmonyText(); !text.empty()) {
        line += dot + "harmony " + text;  // "Free" without the guide
    }
    const std::vector<std::string> strongest = weightEntries(s.weights, 3);
    if (!strongest.empty()) {
        line += " \u00b7 playing";
        for (std::size_t i = 0; i < strongest.size(); ++i) line += (i == 0 ? " " : ", ") + strongest[i];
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
    // A status that has an error and is not ready is told by its error alone, not as loading too.
    if (!s.ready && !s.error) line += " \u00b7 loading";
    if (s.error) line += " \u00b7 error: " + *s.error;
    return line;
}

StatusLinePrinter::Mode StatusLinePrinter::modeFor(bool quiet, bool everySecond, bool standardErrorIsTerminal) {
    if (quiet) return Mode::quiet;
    return everySecond || standardErrorIsTerminal ? Mode::everySecond : Mode::onChange;
}

std::optional<std::string> StatusLinePrinter::tick(const EngineStatus& status, const std::string& line) {
    if (mode_ == Mode::quiet) return std::nullopt;
    State state{status.station, status.model, status.paused, status.ducked, status.ready, status.error,
                status.networkOutputs};
    // last_ is empty before the first tick, and an empty optional differs from any state, so the
    // first line is written even in onChange mode.
    const bool changed = state != last_;
    last_ = std::move(state);
    if (mode_ == Mode::onChange && !changed) return std::nullopt;
    return line;
}

}  // namespace orvane::cli
