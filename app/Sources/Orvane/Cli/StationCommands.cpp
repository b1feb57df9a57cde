// orvane stations / station show / station eval: reading and evaluating station files.
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>

#include "Cli/CommandRegistry.h"
#include "Shell/AppRuntime.h"
#include "Shell/Error.h"
#include "Stations/StationSpec.h"

namespace orvane::cli {
namespace {

using nlohmann::json;

json mapToJson(const std::map<std::string, double>& map) {
    json out = json::object();
    for (const auto& [k, v] : map) out[k] = v;
    return out;
}

json specToJson(const StationSpec& spec) {
    json anchors = json::object();
    for (const auto& [id, a] : spec.anchors) {
        anchors[id] = {{"prompt", a.prompt}, {"description", a.description}, {"config_hints", mapToJson(a.configHints)}};
    }
    json rules = json::object();
    for (const auto& [id, r] : spec.rules) {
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
    };
}

std::string onePositional(const Arguments& args, const char* what) {
    if (args.positional().size() != 1) usageError(std::string("Expected one ") + what);
    return args.positional()[0];
}

int runStations(const std::vector<std::string>& words) {
    Arguments args(words);
    args.rejectUnknown();
    if (args.positional().size() > 1) usageError("stations takes at most one folder");
    std::filesystem::path dir =
        args.positional().empty() ? AppRuntime::resolve().stationsDir : std::filesystem::path(args.positional()[0]);
    std::error_code ec;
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

int runStationEval(const std::vector<std::string>& words) {
    Arguments args(words);
    auto vectorText = args.option("--vector");
    auto at = args.option("--at");
    args.rejectUnknown();
    std::string file = onePositional(args, "station file");
    std::optional<std::map<std::string, double>> given;
    if (vectorText) given = parseKeyValuesWithin(*vectorText, "--vector", 0, 1);
    double minutes = at ? parseClockMinutes(*at) : StationSpec::localMinutes(std::chrono::system_clock::now());

    StationSpec spec = StationSpec::load(file);
    std::map<std::string, double> vector;
    if (given) {
        vector = *given;
    } else {
        for (const std::string& d : spec.dimensions) vector[d] = 0.5;
    }
    StationSpec::Blend blend = spec.evaluateAtMinutes(vector, minutes);
    printJson({{"weights", mapToJson(blend.weights)}, {"params", mapToJson(blend.params)}});
    return 0;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(stations, {"stations", "[DIR]", "List the stations of a folder (default: the stations folder).",
                          orvane::cli::runStations})
ORVANE_COMMAND(stationShow, {"station show", "FILE", "Print a parsed station file.", orvane::cli::runStationShow})
ORVANE_COMMAND(stationEval, {"station eval", "FILE [--vector k=v,…] [--at HH:MM[:SS]]",
                             "Evaluate a station into anchor weights and generation parameters.",
                             orvane::cli::runStationEval})
