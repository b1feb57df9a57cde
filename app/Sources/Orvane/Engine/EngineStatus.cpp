/*
 * Converts the engine's status record to and from JSON. Reading starts from a default record and
 * overwrites a field only when its key holds the right type, so partial or damaged input still
 * yields a usable record. Writing uses the same keys, with the playback figures nested in an
 * object of their own, so both directions must change together.
 */
#include "Engine/EngineStatus.h"

#include <limits>

namespace orvane {

using nlohmann::json;

namespace {

// Null stands for both a missing key and a value that is no object, so callers can probe input of
// any shape without an exception.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// On a missing key or a wrong type the field keeps what it held before the call, which is how the
// defaults survive.
template <typename T>
void readInto(const json& object, const char* key, T& field) {
    const json* v = member(object, key);
    if (v == nullptr) return;
    if constexpr (std::is_same_v<T, bool>) {
        if (v->is_boolean()) field = v->get<bool>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (v->is_number_float()) field = v->get<double>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        // The library counts unsigned numbers as integers too, and one above the int64 maximum
        // would turn negative when converted: 9223372036854775808 is therefore ignored. The
        // unsigned read happens only for values stored as unsigned.
        const bool fits = !v->is_number_unsigned() ||
                          v->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max());
        if (v->is_number_integer() && fits) field = v->get<std::int64_t>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (v->is_string()) field = v->get<std::string>();
    }
}

// One bad entry discards the whole map, so a blend is never shown in part: {"a": 0.5, "b": 1}
// gives no weights, because 1 is an integer.
std::map<std::string, double> readWeights(const json& object) {
    const json* v = member(object, "weights");
    if (v == nullptr || !v->is_object()) return {};
    std::map<std::string, double> weights;
    for (const auto& [key, value] : v->items()) {
        if (!value.is_number_float()) return {};
        weights[key] = value.get<double>();
    }
    return weights;
}

}  // namespace

EngineStatus EngineStatus::fromKeyValues(const json& values) {
    EngineStatus s;
    readInto(values, "ready", s.ready);
    readInto(values, "paused", s.paused);
    // A null error leaves the optional empty, which matches what toKeyValues writes when there is
    // no error.
    if (const json* e = member(values, "error"); e && e->is_string()) s.error = e->get<std::string>();
    readInto(values, "now_playing", s.nowPlaying);
    s.weights = readWeights(values);
    readInto(values, "model", s.model);
    readInto(values, "mode", s.mode);
    readInto(values, "station", s.station);
    // The id is put in as the name first, so that a record without a usable "station_name" shows
    // the id. This has to come after "station" is read and before "station_name".
    s.stationName = s.station;
    readInto(values, "station_name", s.stationName);
    readInto(values, "last_chunk_ms", s.lastChunkMs);
    readInto(values, "leveling_gain_db", s.levelingGainDb);
    readInto(values, "uptime_seconds", s.uptimeSeconds);
    if (const json* problems = member(values, "station_problems"); problems && problems->is_array()) {
        // Unlike the weights, a list loses only its entries that are not strings; the others are
        // kept in order.
        for (const json& problem : *problems) {
            if (problem.is_string()) s.stationProblems.push_back(problem.get<std::string>());
        }
    }
    if (const json* outputs = member(values, "network_outputs"); outputs && outputs->is_array()) {
        for (const json& line : *outputs) {
            if (line.is_string()) s.networkOutputs.push_back(line.get<std::string>());
        }
    }
    if (const json* playback = member(values, "playback"); playback && playback->is_object()) {
        readInto(*playback, "buffered_seconds", s.bufferedSeconds);
        readInto(*playback, "underrun_frames", s.underrunFrames);
        readInto(*playback, "device_underflows", s.deviceUnderflows);
        readInto(*playback, "volume", s.volume);
        readInto(*playback, "ducked", s.ducked);
    }
    return s;
}

json EngineStatus::toKeyValues() const {
    // Starting from an explicit object makes an empty blend print as {} and not as null.
    json weightsJson = json::object();
    for (const auto& [id, w] : weights) weightsJson[id] = w;
    json out = {
        {"ready", ready},
        {"paused", paused},
        {"now_playing", nowPlaying},
        {"weights", weightsJson},
        {"model", model},
        {"mode", mode},
        {"station", station},
        {"station_name", stationName},
        {"last_chunk_ms", lastChunkMs},
        {"leveling_gain_db", levelingGainDb},
        {"uptime_seconds", uptimeSeconds},
        {"playback",
         {{"buffered_seconds", bufferedSeconds},
          {"underrun_frames", underrunFrames},
          {"device_underflows", deviceUnderflows},
          {"volume", volume},
          {"ducked", ducked}}},
    };
    // The key "error" is written even without an error, as null, while the two lists below are
    // left out when empty.
    out["error"] = error ? json(*error) : json(nullptr);
    if (!stationProblems.empty()) out["station_problems"] = stationProblems;
    if (!networkOutputs.empty()) out["network_outputs"] = networkOutputs;
    return out;
}

}  // namespace orvane
