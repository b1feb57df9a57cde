#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Stations/Station.h"

namespace orvane {

// A parsed station file: style anchors, the rules that weight them from the mood vector,
// evaluation limits and default generation parameters. Immutable after loading.
struct StationSpec {
    struct Anchor {
        std::string id;
        std::string prompt;
        std::string description;
        std::map<std::string, double> configHints;
        bool operator==(const Anchor&) const = default;
    };

    struct Rule {
        double bias = 0;
        std::map<std::string, double> from;
        std::optional<std::vector<double>> gateHours;  // exactly two values when present
        double gateFadeMinutes = 60;
        bool operator==(const Rule&) const = default;
    };

    // The station's own harmonic character (the "harmony" object). Each field is set only when
    // the file gives a valid value; the others keep the built-in character of the station's id.
    struct Harmony {
        std::optional<std::string> primaryMode;    // "major", "minor", "dorian" or "lydian"
        std::optional<std::string> alternateMode;  // taken when the music is slow or warm
        std::optional<int> chordFrames;            // chord length at pace 0.5, 40…500 frames of 40 ms
        std::optional<double> noteStrength;        // 0…4
        std::optional<bool> holdChordTones;
        std::map<std::string, double> anchorPace;  // anchor id → pace 0…1
        // The chord palette: mode name → the progressions of that mode's table it plays
        // (numbers from 0, in file order); a mode it does not name plays them all.
        std::map<std::string, std::vector<int>> progressions{};
        // Shortest and longest chord in frames, whatever the pace (40…500, shortest first).
        std::optional<std::pair<int, int>> chordFramesRange{};
        bool operator==(const Harmony&) const = default;

        static constexpr int minChordFrames = 40;
        static constexpr int maxChordFrames = 500;
        static constexpr double maxNoteStrength = 4;
    };

    // Anchor weights summing to 1 and the generation parameters they imply.
    struct Blend {
        std::map<std::string, double> weights;
        std::map<std::string, double> params;
    };

    std::string stationID;
    std::string stationName;
    std::string stationDescription;
    std::filesystem::path path;
    std::vector<std::string> anchorOrder;
    std::map<std::string, Anchor> anchors;
    std::map<std::string, Rule> rules;
    std::vector<std::string> dimensions;
    std::string fallbackAnchor;
    double minWeight = 0;
    std::int64_t maxAnchors = 1;
    double sharpen = 1;
    std::map<std::string, double> defaults;
    std::string styleSuffix;
    double rampSeconds = 25;
    std::optional<Harmony> harmony;  // present when the file has a "harmony" object

    // Every dimension the station declares at 0.5, overlaid with `given`: a mood vector that
    // names only some dimensions leaves the others neutral.
    std::map<std::string, double> vectorWithNeutralDefaults(const std::map<std::string, double>& given) const;

    // What a station file may hold: far beyond any hand-written station, small enough that
    // loading and evaluating one never costs the player its buffer.
    static constexpr std::size_t maxFileBytes = 1 << 20;  // 1 MiB
    static constexpr std::size_t maxAnchorCount = 256;

    // Reads one station file. Throws orvane::Error: "StationSpec" 1 (top level an array, not
    // an object), 2 (no valid anchor), 3 (larger than `maxFileBytes`, refused unread), 4
    // (more than `maxAnchorCount` anchors); file errors pass through; a JSON syntax error (a
    // bare top-level value is one) keeps its domain and code and names the file, line and
    // column first, the path last: "jazz.json, line 6, column 17: syntax error … (/…/jazz.json)".
    static StationSpec load(const std::filesystem::path& from);

    // A station file of the folder that does not load, with the loader's message (for a
    // syntax error: the file name, line and column).
    struct Problem {
        std::filesystem::path file;
        std::string description;
        bool operator==(const Problem&) const = default;
    };
    struct Scan {
        std::vector<Station> stations;  // the files that load, sorted by file name
        std::vector<std::filesystem::path> files;  // their files, in the same order
        std::vector<Problem> problems;  // the files that do not, sorted by file name
    };

    // Every station of a folder that loads, sorted by file name. Never fails.
    static std::vector<Station> listStations(const std::filesystem::path& in);
    // The same, with the files that do not load. Never fails.
    static Scan scanStations(const std::filesystem::path& in);
    // What the user reads when `id` is none of `stations`: "No such station “rock”; the
    // stations are: jazz, ambient" (in the list's order), or "… (there are no stations)".
    static std::string unknownStationMessage(const std::string& id, const std::vector<Station>& stations);

    // The file of station `id` inside `stationsDir`, or nothing when the id could reach
    // outside the folder (empty, or holding "/", "\", ".." or NUL). The only way an id
    // becomes a path. The id is the one the list shows, the file's declared id: "<id>.json"
    // when that file declares it, else the first file (by name) that does, else "<id>.json"
    // (which may not exist, or not load).
    static std::optional<std::filesystem::path> fileForStationID(const std::filesystem::path& stationsDir,
                                                                 const std::string& id);

    Blend evaluate(const std::map<std::string, double>& vector, std::chrono::system_clock::time_point now) const;
    // Same, with the local time of day given directly in minutes since midnight.
    Blend evaluateAtMinutes(const std::map<std::string, double>& vector, double nowMinutes) const;
    std::map<std::string, double> blendParams(const std::map<std::string, double>& weights) const;

    // A soft window over the clock: 0.5 on each edge, smoothstep over `fadeMinutes`.
    static double gateValue(const std::vector<double>& hours, double fadeMinutes, double nowMinutes);

    // Minutes since local midnight of `now`, read in whole seconds (13:30:30.9 gives 810.5).
    static double localMinutes(std::chrono::system_clock::time_point now);

    bool operator==(const StationSpec&) const = default;
};

}  // namespace orvane
