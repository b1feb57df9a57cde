/*
 * Turns a station's JSON file into a StationSpec, finds station files in a folder, and works out
 * anchor weights and generation parameters for a mood vector and a time of day. load() checks
 * size, syntax and top-level shape, then fills the spec section by section, with the anchors
 * before the evaluation settings that refer to them. Evaluation runs from rule sums through the
 * clock gate, sharpening, the anchor limit and the minimum weight to normalised weights, and
 * blendParams() averages the anchors' hints by those weights. Folder scans and id lookups load
 * each file they consider in full, so a file that fails to load has no id to match.
 */
#include "Stations/StationSpec.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <ctime>
#include <limits>

#include "OrvaneBase/RegularFile.h"
#include "Shell/Error.h"
#include "Shell/Json.h"

namespace orvane {

namespace fs = std::filesystem;
using json::Json;

namespace {

// "anchors": every element must be an object, else the station has none at all.
void readAnchors(const Json& doc, StationSpec& spec, const fs::path& from) {
    auto it = doc.find("anchors");
    if (it == doc.end() || !it->is_array()) return;
    // The limit counts raw elements, including those skipped below for lacking an id or prompt:
    // 257 elements throw even if few of them are usable.
    if (it->size() > StationSpec::maxAnchorCount) {
        throw Error(ErrorDomain::stationSpec, 4,
                    "The station file “" + from.string() + "” has " + std::to_string(it->size()) +
                        " anchors, more than a station may have (at most " + std::to_string(StationSpec::maxAnchorCount) + ")");
    }
    // Checked in a pass of its own, so that a stray element leaves the spec without anchors rather
    // than with the few read before it; load() then throws error 2.
    for (const Json& element : *it) {
        if (!element.is_object()) return;
    }
    for (const Json& element : *it) {
        auto id = json::asString(element, "id");
        auto prompt = json::asString(element, "prompt");
        if (!id || !prompt) continue;
        StationSpec::Anchor anchor;
        anchor.id = *id;
        anchor.prompt = *prompt;
        anchor.description = json::asString(element, "description").value_or("");
        anchor.configHints = json::numberMap(json::asObject(element, "config_hints"));
        // A repeated id is pushed again here while the map keeps the last anchor read, so
        // anchorOrder can be longer than anchors; evaluateAtMinutes() skips the repeats.
        spec.anchorOrder.push_back(*id);
        spec.anchors[*id] = std::move(anchor);
    }
}

// Elements of "hours" that asDouble turns down are dropped before the count, so three entries with
// one turned down still make a gate. With any other count gateHours stays unset and the rule
// applies all day.
StationSpec::Rule readRule(const Json& object) {
    StationSpec::Rule rule;
    rule.bias = json::asDouble(object, "bias").value_or(0);
    rule.from = json::numberMap(json::asObject(object, "from"));
    auto gate = object.find("gate");
    if (gate != object.end() && gate->is_object()) {
        auto hours = gate->find("hours");
        if (hours != gate->end() && hours->is_array()) {
            std::vector<double> collected;
            for (const Json& h : *hours) {
                if (auto v = json::asDouble(&h)) collected.push_back(*v);
            }
            if (collected.size() == 2) rule.gateHours = collected;
        }
        rule.gateFadeMinutes = json::asDouble(*gate, "fade_minutes").value_or(60);
    }
    return rule;
}

// "rules": every value must be an object, else the station has no rules.
void readRules(const Json& doc, StationSpec& spec) {
    auto it = doc.find("rules");
    if (it == doc.end() || !it->is_object()) return;
    for (const auto& [key, value] : it->items()) {
        if (!value.is_object()) return;
    }
    // Keys are not checked against the anchors. A rule for an unknown id is harmless, since
    // evaluation walks anchorOrder and looks rules up from there.
    for (const auto& [key, value] : it->items()) spec.rules[key] = readRule(value);
}

std::int64_t truncateToAtLeastOne(double value) {
    constexpr double limit = 9.2e18;
    double clamped = std::clamp(std::trunc(value), -limit, limit);
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(clamped));
}

// Needs the anchors in place and at least one of them, since front() of an empty list is
// undefined; load() throws before this when there are none. A fallback id that matches no anchor
// gives way to the first anchor listed.
void readEvaluation(const Json& doc, StationSpec& spec) {
    const Json& evaluation = json::asObject(doc, "evaluation");
    auto fallback = json::asString(evaluation, "fallback_anchor");
    spec.fallbackAnchor = (fallback && spec.anchors.count(*fallback)) ? *fallback : spec.anchorOrder.front();
    spec.minWeight = json::asDouble(evaluation, "min_weight").value_or(0);
    auto maxAnchors = json::asDouble(evaluation, "max_anchors");
    spec.maxAnchors = maxAnchors ? truncateToAtLeastOne(*maxAnchors)
                                 : static_cast<std::int64_t>(spec.anchorOrder.size());
    spec.sharpen = json::asDouble(evaluation, "sharpen").value_or(1);
}

void readGeneration(const Json& doc, StationSpec& spec) {
    const Json& generation = json::asObject(doc, "generation");
    spec.defaults = json::numberMap(json::asObject(generation, "defaults"));
    // These two keys may also stand directly under "generation"; a value inside "defaults" wins
    // over one found here.
    for (const char* key : {"drumless", "musiccoca_masked_tail_levels"}) {
        auto value = json::asDouble(generation, key);
        if (value && !spec.defaults.count(key)) spec.defaults[key] = *value;
    }
    spec.styleSuffix = json::asString(generation, "style_suffix").value_or("");
    spec.rampSeconds = json::asDouble(generation, "ramp_seconds").value_or(25);
}

// Ignores case: "Dorian" gives "dorian", and a name outside the four known ones gives nothing. The
// cast to unsigned char is needed because tolower is undefined for negative values, which UTF-8
// bytes above 127 become where char is signed.
std::optional<std::string> readMode(const Json& object, const char* key) {
    auto text = json::asString(object, key);
    if (!text) return std::nullopt;
    std::string mode;
    for (char c : *text) mode += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : {"major", "minor", "dorian", "lydian"}) {
        if (mode == known) return mode;
    }
    return std::nullopt;
}

// "harmony": optional; a value out of its range or of the wrong type counts as absent.
void readHarmony(const Json& doc, StationSpec& spec) {
    auto it = doc.find("harmony");
    if (it == doc.end() || !it->is_object()) return;
    using Harmony = StationSpec::Harmony;
    Harmony harmony;
    harmony.primaryMode = readMode(*it, "primary_mode");
    harmony.alternateMode = readMode(*it, "alternate_mode");
    // The range is tested before rounding, so 39.6 is refused although it would round to 40.
    if (auto frames = json::asDouble(*it, "chord_frames");
        frames && *frames >= Harmony::minChordFrames && *frames <= Harmony::maxChordFrames) {
        harmony.chordFrames = static_cast<int>(std::lround(*frames));
    }
    if (auto strength = json::asDouble(*it, "note_strength");
        strength && *strength >= 0 && *strength <= Harmony::maxNoteStrength) {
        harmony.noteStrength = *strength;
    }
    if (auto hold = json::asDouble(*it, "hold_chord_tones"); hold && (*hold == 0 || *hold == 1)) {
        harmony.holdChordTones = *hold == 1;
    }
    for (const auto& [id, pace] : json::numberMap(json::asObject(*it, "anchor_pace"))) {
        if (pace >= 0 && pace <= 1) harmony.anchorPace[id] = pace;
    }
    const Json& palette = json::asObject(*it, "progressions");
    for (auto mode = palette.begin(); mode != palette.end(); ++mode) {
        // readMode reads a member of an object, so the key is wrapped in one to get the same case
        // folding and name check as a mode given as a value.
        const Json modeKey = Json::object({{"m", mode.key()}});
        auto name = readMode(modeKey, "m");
        if (!name || !mode->is_array()) continue;
        std::vector<int> numbers;
        for (const Json& n : *mode) {
            auto v = json::asDouble(&n);
            // Tested one by one: in a list of 1, 2.5, 8 and 3 only 1 and 3 stay. The range check
            // comes before the cast, which is undefined for values an int cannot hold.
            if (v && *v >= 0 && *v < 8 && *v == std::floor(*v)) numbers.push_back(static_cast<int>(*v));
        }
        // A list with no usable number leaves the mode unnamed, which means all its progressions,
        // not none.
        if (!numbers.empty()) harmony.progressions[*name] = numbers;
    }
    auto range = it->find("chord_frames_range");
    if (range != it->end() && range->is_array() && range->size() == 2) {
        auto shortest = json::asDouble(&(*range)[0]);
        auto longest = json::asDouble(&(*range)[1]);
        // Both ends are taken or neither: one bad end, or a shortest above the longest, leaves the
        // whole range unset.
        if (shortest && longest && *shortest >= Harmony::minChordFrames && *longest <= Harmony::maxChordFrames &&
            *shortest <= *longest) {
            harmony.chordFramesRange = std::pair(static_cast<int>(std::lround(*shortest)),
                                                 static_cast<int>(std::lround(*longest)));
        }
    }
    // Stored even when no field was valid, so a present harmony says only that the file has the
    // object; each field still has to be tested.
    spec.harmony = std::move(harmony);
}

// Brings a finite minute count into 0 up to but not including 1440. fmod keeps the sign of its
// first argument, so -120 stays -120 after the first pass; adding a day and reducing again gives
// 1320.
double wrapMinutes(double x) { return std::fmod(std::fmod(x, 1440.0) + 1440.0, 1440.0); }

}  // namespace

namespace {

// The parser's message without its own prefix, led by the file's name and the place:
// "[json.exception.parse_error.101] parse error at line 6, column 17: syntax error …"
// becomes "jazz.json, line 6, column 17: syntax error … (/path/to/jazz.json)".
Error namedSyntaxError(const Error& error, const fs::path& file) {
    std::string text = error.description();
    static const std::string marker = "parse error at ";
    std::string place;
    // Without the marker the place stays empty and the whole message follows the file name.
    if (const auto at = text.find(marker); at != std::string::npos) {
        text.erase(0, at + marker.size());
        if (const auto colon = text.find(": "); colon != std::string::npos) {
            place = ", " + text.substr(0, colon);
            text.erase(0, colon + 2);
        }
    }
    // The name and place first (what a narrow line shows), the whole path after.
    return Error(error.domain(), error.code(),
                 file.filename().string() + place + ": " + text + " (" + file.string() + ")");
}

Json parseStationDocument(const fs::path& from, const std::string& text) {
    try {
        return json::parseDocument(text);
    } catch (const Error& error) {
        if (error.domain() != ErrorDomain::json) throw;
        throw namedSyntaxError(error, from);
    }
}

}  // namespace

StationSpec StationSpec::load(const fs::path& from) {
    std::string text;
    try {
        text = readRegularFile(from, maxFileBytes);
    } catch (const Error& e) {
        if (e.code() != EFBIG) throw;
        throw Error(ErrorDomain::stationSpec, 3,
                    "The station file \u201c" + from.string() + "\u201d is larger than a station may be (at most 1 MiB)");
    }
    Json doc = parseStationDocument(from, text);
    if (!doc.is_object()) {
        throw Error(ErrorDomain::stationSpec, 1, "Invalid JSON in " + from.filename().string());
    }
    StationSpec spec;
    spec.path = from;
    const Json& station = json::asObject(doc, "station");
    // A file that declares no id goes by its file name without the extension, so "jazz.json"
    // becomes "jazz"; a missing name falls back to that id in turn.
    spec.stationID = json::asString(station, "id").value_or(from.stem().string());
    spec.stationName = json::asString(station, "name").value_or(spec.stationID);
    spec.stationDescription = json::asString(station, "description").value_or("");

    readAnchors(doc, spec, from);
    if (spec.anchorOrder.empty()) {
        throw Error(ErrorDomain::stationSpec, 2, "Station " + spec.stationID + " defines no anchors");
    }
    readRules(doc, spec);
    // Only the names of the dimensions are kept; whatever the file stores under them is not read.
    for (const auto& [key, value] : json::asObject(doc, "dimensions").items()) spec.dimensions.push_back(key);
    readEvaluation(doc, spec);
    readGeneration(doc, spec);
    readHarmony(doc, spec);
    return spec;
}

std::map<std::string, double> StationSpec::vectorWithNeutralDefaults(const std::map<std::string, double>& given) const {
    std::map<std::string, double> vector;
    for (const std::string& d : dimensions) vector[d] = 0.5;
    // Names the station does not declare are kept as well, so a rule that refers to one still sees
    // its value.
    for (const auto& [key, value] : given) vector[key] = value;
    return vector;
}

namespace {

// The files of a folder ending in ".json", in plain code-point order of their names.
std::vector<fs::path> stationFiles(const fs::path& in) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(in, ec);
    // A folder that is missing or cannot be opened counts as one without stations.
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return {};
        // Only regular files (or links to them): a FIFO or device would make the read wait.
        std::error_code typeEc;
        // The extension must match exactly, so "jazz.JSON" is passed over. The error code keeps a
        // link whose target is gone from throwing; it simply does not count as a regular file.
        if (it->path().extension() == ".json" && it->is_regular_file(typeEc)) files.push_back(it->path());
    }
    // UTF-8 byte order preserves the code-point order.
    std::stable_sort(files.begin(), files.end(),
                     [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return files;
}

std::optional<std::string> declaredStationID(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    try {
        return StationSpec::load(file).stationID;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::string StationSpec::unknownStationMessage(const std::string& id, const std::vector<Station>& stations) {
    std::string message = "No such station \u201c" + id + "\u201d";
    if (stations.empty()) return message + " (there are no stations)";
    message += "; the stations are: ";
    for (std::size_t i = 0; i < stations.size(); ++i) message += (i ? ", " : "") + stations[i].id;
    return message;
}

std::vector<Station> StationSpec::listStations(const fs::path& in) { return scanStations(in).stations; }

StationSpec::Scan StationSpec::scanStations(const fs::path& in) {
    Scan scan;
    for (const fs::path& file : stationFiles(in)) {
        // A station that does not load is not listed; it is named among the problems.
        try {
            StationSpec spec = load(file);
            // Both lists grow together, and only after load() has returned, so that stations[i]
            // comes from files[i].
            scan.stations.push_back({spec.stationID, spec.stationName, spec.stationDescription});
            scan.files.push_back(file);
        } catch (const std::exception& error) {
            const auto* known = dynamic_cast<const Error*>(&error);
            std::string text = known ? known->description() : error.what();
            const std::string name = file.filename().string();
            // Syntax errors already begin with the file name; other messages get it here, as in
            // "jazz.json: Station jazz defines no anchors".
            if (text.rfind(name, 0) != 0) text = name + ": " + text;
            scan.problems.push_back({file, std::move(text)});
        }
    }
    return scan;
}

std::optional<fs::path> StationSpec::fileForStationID(const fs::path& stationsDir, const std::string& id) {
    if (id.empty() || id.find('/') != std::string::npos || id.find('\\') != std::string::npos ||
        id.find("..") != std::string::npos || id.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const fs::path named = stationsDir / (id + ".json");
    // An empty optional never equals an id, so a file that is missing or does not load falls
    // through to the search below.
    if (declaredStationID(named) == id) return named;
    for (const fs::path& file : stationFiles(stationsDir)) {
        if (file != named && declaredStationID(file) == id) return file;
    }
    return named;
}

double StationSpec::localMinutes(std::chrono::system_clock::time_point now) {
    // Floored first because to_time_t may round or truncate, depending on the library; this way a
    // second never counts before it has begun.
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return 0;
    return local.tm_hour * 60.0 + local.tm_min + local.tm_sec / 60.0;
}

StationSpec::Blend StationSpec::evaluate(const std::map<std::string, double>& vector,
                                         std::chrono::system_clock::time_point now) const {
    return evaluateAtMinutes(vector, localMinutes(now));
}

// With sharpen 2, a limit of 2 and no gates, raw weights 3, 2 and 1 become 9, 4 and 1; the limit
// keeps 9 and 4, which normalise to about 0.69 and 0.31. An anchor without a rule gets no weight
// of its own and can appear only as the fallback.
StationSpec::Blend StationSpec::evaluateAtMinutes(const std::map<std::string, double>& vector,
                                                  double nowMinutes) const {
    // Raw weights in anchor order (an id listed twice counts once).
    std::vector<std::pair<std::string, double>> raw;
    for (const std::string& id : anchorOrder) {
        auto rule = rules.find(id);
        if (rule == rules.end()) continue;
        double s = rule->second.bias;
        for (const auto& [dimension, coefficient] : rule->second.from) {
            auto v = vector.find(dimension);
            // A dimension missing from the vector counts as 0, not as the neutral 0.5; for that,
            // pass the vector through vectorWithNeutralDefaults() first.
            s += coefficient * (v == vector.end() ? 0.0 : v->second);
        }
        double r = s >= 0 ? s : 0;
        if (rule->second.gateHours) r *= gateValue(*rule->second.gateHours, rule->second.gateFadeMinutes, nowMinutes);
        bool seen = std::any_of(raw.begin(), raw.end(), [&](const auto& e) { return e.first == id; });
        // Zero weights must go before sharpening: with sharpen 0, pow(0, 0) is 1 and would bring a
        // silenced anchor back.
        if (r > 0 && !seen) raw.emplace_back(id, r);
    }

    if (sharpen != 1) {
        for (auto& entry : raw) entry.second = std::pow(entry.second, sharpen);
    }
    if (maxAnchors < static_cast<std::int64_t>(raw.size())) {
        // The stable sort lets equal weights keep their anchor order, so the anchor listed earlier
        // survives the cut.
        std::stable_sort(raw.begin(), raw.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        raw.resize(static_cast<std::size_t>(maxAnchors));
    }

    double total = 0;
    for (const auto& entry : raw) total += entry.second;
    // Written as a negation so that a NaN total also ends at the fallback, like an empty list.
    if (!(total > 0)) {
        raw = {{fallbackAnchor, 1.0}};
        total = 1;
    }
    std::map<std::string, double> kept;
    for (const auto& [id, value] : raw) {
        double normalised = value / total;
        if (normalised >= minWeight) kept[id] = normalised;
    }
    // Happens when no share reaches minWeight, as with four equal anchors at 0.25 and a minimum of
    // 0.3.
    if (kept.empty()) kept = {{fallbackAnchor, 1.0}};
    double keptTotal = 0;
    for (const auto& entry : kept) keptTotal += entry.second;
    // Dropping small shares leaves a sum below 1: from 0.6, 0.35 and 0.05 with a minimum of 0.1,
    // the first two become about 0.63 and 0.37.
    for (auto& entry : kept) entry.second /= keptTotal;

    Blend blend;
    // Must come before the move below, which empties kept.
    blend.params = blendParams(kept);
    blend.weights = std::move(kept);
    return blend;
}

// Takes a weighted mean for each parameter hinted by a weighted anchor; the other defaults pass
// through unchanged.
std::map<std::string, double> StationSpec::blendParams(const std::map<std::string, double>& weights) const {
    std::map<std::string, double> result = defaults;
    std::vector<std::string> hintKeys;
    for (const auto& [id, w] : weights) {
        auto anchor = anchors.find(id);
        if (anchor == anchors.end()) continue;
        for (const auto& [key, value] : anchor->second.configHints) {
            if (std::find(hintKeys.begin(), hintKeys.end(), key) == hintKeys.end()) hintKeys.push_back(key);
        }
    }
    for (const std::string& key : hintKeys) {
        // Stands in for anchors that give no hint for this key. With weights 0.75 and 0.25 and a
        // hint of 2 on the first only, a default of 1 gives 1.75; with no default the second
        // anchor is left out and the result is 2.
        std::optional<double> fallback;
        if (auto d = defaults.find(key); d != defaults.end()) {
            fallback = d->second;
        } else if (key == "drumless") {
            fallback = 0.0;
        }
        double sum = 0, totalWeight = 0;
        for (const auto& [id, w] : weights) {
            auto anchor = anchors.find(id);
            const double* hint = nullptr;
            if (anchor != anchors.end()) {
                auto h = anchor->second.configHints.find(key);
                if (h != anchor->second.configHints.end()) hint = &h->second;
            }
            if (hint) {
                sum += w * *hint;
                totalWeight += w;
            } else if (fallback) {
                sum += w * *fallback;
                totalWeight += w;
            }
        }
        if (totalWeight > 0) result[key] = sum / totalWeight;
    }
    return result;
}

double StationSpec::gateValue(const std::vector<double>& hours, double fadeMinutes, double nowMinutes) {
    if (hours.size() != 2) return 1;
    double start = hours[0] * 60, end = hours[1] * 60;
    // Wrapping lets a window cross midnight: 22 to 6 is 1320 to 360, a difference of -960, which
    // wraps to 480 minutes.
    double span = wrapMinutes(end - start);
    // Equal edges mean always open, and so does 0 to 24, whose span wraps to 0.
    if (span == 0) return 1;
    double t = wrapMinutes(nowMinutes - wrapMinutes(start));
    // Signed distance to the nearer edge, positive inside the window. For 22 to 6 at 21:45, t is
    // 1425, past the span of 480, and the opening edge is 15 minutes off, so d is -15.
    double d = t <= span ? std::min(span - t, t) : -std::min(t - span, 1440 - t);
    // Shifted so that an edge lands on 0.5. With a fade of 60, the -15 above gives 0.25, and the
    // curve below turns that into about 0.16. The lower bound on the fade avoids dividing by zero
    // and makes a fade of 0 almost a hard switch.
    double x = d / std::max(fadeMinutes, 1e-6) + 0.5;
    // clamp would let a NaN through, so it is caught first and closes the gate.
    x = std::isnan(x) ? 0 : std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

}  // namespace orvane
