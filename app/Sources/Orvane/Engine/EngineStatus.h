#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

// What the generation engine is doing, as one plain value. The controller republishes it
// only when it differs from the last one, so equality compares every field exactly.
struct EngineStatus {
    bool ready = false;
    bool paused = false;
    std::optional<std::string> error;
    std::string nowPlaying = "\u2014";
    std::map<std::string, double> weights;
    std::string model;
    std::string mode = "auto";
    std::string station;
    std::string stationName;
    double bufferedSeconds = 0;
    std::int64_t underrunFrames = 0;
    std::int64_t deviceUnderflows = 0;
    double volume = 1.0;
    bool ducked = false;
    double levelingGainDb = 0;
    double lastChunkMs = 0;
    double uptimeSeconds = 0;
    // The station files that do not load, each "file, line L, column C: message"; the key
    // "station_problems" only when there is one.
    std::vector<std::string> stationProblems;
    // One line per network output: "snapcast 127.0.0.1:4953 connected", …
    std::vector<std::string> networkOutputs;

    // Builds the record from loosely typed values; a value of the wrong type counts as
    // absent, and integers and doubles are not interchangeable. `{}` gives the default.
    static EngineStatus fromKeyValues(const nlohmann::json& values);
    // The same keys, for printing.
    nlohmann::json toKeyValues() const;

    bool operator==(const EngineStatus&) const = default;
};

}  // namespace orvane
