#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Engine/EngineStatus.h"

namespace orvane {
class NativeAudioEngine;
}

namespace orvane::cli {

// The labelled line that `play` and `daemon` print every second on standard error: what
// plays (station, key, strongest anchors), how generation keeps up (with the underruns),
// and paused, ducked,
// loading or the error when they hold.
std::string engineStatusLine(const NativeAudioEngine& engine);

// Which of the daemon's once-a-second status lines reach standard error. A person at a
// terminal sees every one; a journal (a user service, a log file) gets a line only when the
// state it tells changes (station, model, paused, ducked, loading, error, a network output's
// state), not 86,000 lines a
// day of figures.
class StatusLinePrinter {
public:
    enum class Mode { everySecond, onChange, quiet };

    // --quiet wins; then --status-lines; else every second only on a terminal.
    static Mode modeFor(bool quiet, bool everySecond, bool standardErrorIsTerminal);

    explicit StatusLinePrinter(Mode mode) : mode_(mode) {}

    // The line to write for this second, or nothing.
    std::optional<std::string> tick(const EngineStatus& status, const std::string& line);

private:
    using State = std::tuple<std::string, std::string, bool, bool, bool, std::optional<std::string>,
                             std::vector<std::string>>;

    Mode mode_;
    std::optional<State> last_;
};

}  // namespace orvane::cli
