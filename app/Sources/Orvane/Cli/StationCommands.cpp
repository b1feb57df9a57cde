// orvane stations / station show / station eval: reading and evaluating station files.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

#include "Cli/CommandRegistry.h"
#include "Engine/StationCheck.h"
#include "Shell/AppRuntime.h"
#include "Shell/Error.h"
#include "Stations/StationSpec.h"

namespace orvane::cli {
namespace {

using nlohmann::json;

// Starting from an explicit object makes an empty map print as {}; a default json value would
// print as null.
json mapToJson(const std::map<std::string, double>& map) {
    json out = json::object();
    for (const auto& [k, v] : map) out[k] = v;
    return out;
}

// A station without harmony gives a single null. With harmony, every key is present and each value
// the station leaves unset is null, so a reader can tell "not set" from a number or false.
json harmonyToJson(const std::optional<StationSpec::Harmony>& harmony) {
    if (!harmony) return nullptr;
    // Both branches are wrapped in json because the two sides of a conditional need one common
    // type; the generic parameter lets the same lambda serve optionals of different value types.
    auto optional = [](const auto& value) { return value ? json(*value) : json(nullptr); };
    return {{"primary_mode", optional(harmony->primaryMode)},
            {"alternate_mode", optional(harmony->alternateMode)},
            {"chord_frames", optional(harmony->chordFrames)},
            {"note_strength", optional(harmony->noteStrength)},
            {"hold_chord_tones", optional(harmony->holdChordTones)},
            {"anchor_pace", mapToJson(harmony->anchorPace)},
            {"progressions", harmony->progressions},
            {"chord_frames_range", harmony->chordFramesRange
                                       ? json::array({harmony->chordFramesRange->first, harmony->chordFramesRange->second})
                                       : json(nullptr)}};
}

// Builds the JSON form shared by station show and, under "station", station check; a key changed
// here changes the output of both commands.
json specToJson(const StationSpec& spec) {
    json anchors = json::object();
    for (const auto& [id, a] : spec.anchors) {
        // The anchors become an object keyed by id, and this json type sorts its keys, so the
        // station's own sequence survives only in "anchor_order".
        anchors[id] = {{"prompt", a.prompt}, {"description", a.description}, {"config_hints", mapToJson(a.configHints)}};
    }
    json rules = json::object();
    for (const auto& [id, r] : spec.rules) {
        // A rule without gate hours prints null for them, but its fade minutes are printed all the
        // same.
        rules[id] = {{"bias", r.bias},
                     {"from", mapToJson(r.from)},
                     {"gate_hours", r.gateHours ? json(*r.gateHours) : json(nullptr)},
                     {"gate_fade_minutes", r.gateFadeMinutes}};
    }
    return {
        {"station_id", spec.stationID},
        {"station_name", spec.stationName},
        {"station_description", spec.stationDescription},
        {"path", spec.path.string()},
        {"anchor_order", spec.anchorOrder},
        {"anchors", anchors},
        {"rules", rules},
        {"dimensions", spec.dimensions},
        {"fallback_anchor", spec.fallbackAnchor},
        {"min_weight", spec.minWeight},
        {"max_anchors", spec.maxAnchors},
        {"sharpen", spec.sharpen},
        {"defaults", mapToJson(spec.defaults)},
        {"style_suffix", spec.styleSuffix},
        {"ramp_seconds", spec.rampSeconds},
        {"harmony", harmonyToJson(spec.harmony)},
    };
}

// Keeps three decimals by scaling, rounding and scaling back: 0.12345 becomes 123.45, then 123,
// then 0.123. std::round takes halves away from zero.
double rounded(double value) { return std::round(value * 1000) / 1000; }

// Puts the parsed station next to the reading of each anchor's prompt. "ok" is derived from the
// warnings alone: a single one makes it false.
json checkToJson(const StationCheck& check) {
    json anchors = json::array();
    for (const StationCheck::AnchorReading& a : check.anchors) {
        json features = json::object();
        // The position in the features array is cast straight to Feature, so the array's order and
        // the enumerators' order must agree; otherwise a value would be printed under another
        // feature's name.
        for (std::size_t i = 0; i < a.reading.features.size(); ++i) {
            features[std::string(mlx::composer::featureName(static_cast<mlx::composer::Feature>(i)))] =
                rounded(a.reading.features[i]);
        }
        anchors.push_back({{"id", a.id},
                           {"prompt", a.prompt},
                           {"features", features},
                           {"set_by", a.reading.phrasesByFeature},
                           {"unknown_words", a.reading.unknownWords}});
    }
    return {{"station", specToJson(check.spec)},
            {"anchors", anchors},
            {"warnings", check.warnings},
            {"ok", check.warnings.empty()}};
}

// Refuses no argument as well as two or more, with `what` completing the message, as in "Expected
// one station file". Indexing element 0 relies on usageError not returning.
std::string onePositional(const Arguments& args, const char* what) {
    if (args.positional().size() != 1) usageError(std::string("Expected one ") + what);
    return args.positional()[0];
}

int runStations(const std::vector<std::string>& words) {
    Arguments args(words);
    args.rejectUnknown();
    if (args.positional().size() > 1) usageError("stations takes at most one folder");
    std::filesystem::path dir;
    // The runtime is resolved, and required to be seeded, only when no folder is named; listing an
    // explicit folder depends on neither.
    if (args.positional().empty()) {
        const AppRuntime runtime = AppRuntime::resolve();
        runtime.requireSeeded();
        dir = runtime.stationsDir;
    } else {
        dir = args.positional()[0];
    }
    std::error_code ec;
    // The error_code overload returns false where the other would throw, so a missing path, one
    // that cannot be examined and a plain file all end in the same message. The default folder
    // skips this test.
    if (!args.positional().empty() && !std::filesystem::is_directory(dir, ec)) {
        throw Error(ErrorDomain::fileSystem, ENOTDIR, "The stations folder “" + dir.string() + "” does not exist or is not a folder");
    }
    json list = json::array();
    for (const Station& s : StationSpec::listStations(dir)) {
        list.push_back({{"id", s.id}, {"name", s.name}, {"description", s.description}});
    }
    printJson(list);
    return 0;
}

int runStationShow(const std::vector<std::string>& words) {
    Arguments args(words);
    args.rejectUnknown();
    printJson(specToJson(StationSpec::load(onePositional(args, "station file"))));
    return 0;
}

// Each warning goes out twice, in the JSON and on standard error. Warnings do not change the exit
// status, which stays 0, so a script has to look at "ok".
int runStationCheck(const std::vector<std::string>& words) {
    Arguments args(words);
    args.rejectUnknown();
    const StationCheck check = StationCheck::of(onePositional(args, "station file"));
    printJson(checkToJson(check));
    // Standard output may go to a pipe or a file: the warnings are a person's to read.
    for (const std::string& warning : check.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
    return 0;
}

// Every option is read before rejectUnknown is called; a new option belongs above that call too.
int runStationEval(const std::vector<std::string>& words) {
    Arguments args(words);
    auto vectorText = args.option("--vector");
    auto at = args.option("--at");
    args.rejectUnknown();
    std::string file = onePositional(args, "station file");
    std::optional<std::map<std::string, double>> given;
    // `given` stays empty without --vector, and the evaluation below then starts from an empty
    // map, so both cases take the same path.
    if (vectorText) given = parseKeyValuesWithin(*vectorText, "--vector", 0, 1);
    // Without --at the result depends on the local time of the run; a fixed --at is needed to
    // compare two evaluations.
    double minutes = at ? parseClockMinutes(*at) : StationSpec::localMinutes(std::chrono::system_clock::now());

    // The file is loaded only after the vector and the time have been parsed, so a mistake in an
    // option is met before one in the file.
    StationSpec spec = StationSpec::load(file);
    // Dimensions --vector leaves out stay at 0.5, as without --vector.
    const std::map<std::string, double> vector = spec.vectorWithNeutralDefaults(given.value_or(std::map<std::string, double>{}));
    StationSpec::Blend blend = spec.evaluateAtMinutes(vector, minutes);
    printJson({{"weights", mapToJson(blend.weights)}, {"params", mapToJson(blend.params)}});
    return 0;
}

}  // namespace
}  // namespace orvane::cli

// The registrations stand outside the namespaces and so name the handlers in full. The handlers
// are in an unnamed namespace, which makes them reachable only from this source file.
ORVANE_COMMAND(stations, {"stations", "[DIR]", "List the stations of a folder (default: the stations folder).",
                          orvane::cli::runStations})
ORVANE_COMMAND(stationShow, {"station show", "FILE", "Print a parsed station file.", orvane::cli::runStationShow})
ORVANE_COMMAND(stationCheck, {"station check", "FILE",
                              "Check a station file: how each prompt is read (features, the words that set them, "
                              "words not understood) and warnings about parts that cannot work.",
                              orvane::cli::runStationCheck})
ORVANE_COMMAND(stationEval, {"station eval", "FILE [--vector k=v,…] [--at HH:MM[:SS]]",
                             "Evaluate a station into anchor weights and generation parameters.",
                             orvane::cli::runStationEval})
