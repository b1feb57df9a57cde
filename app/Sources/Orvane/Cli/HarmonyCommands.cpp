// orvane harmony / pace / bench harmony: tracing and timing the harmonic conductor.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Cli/CommandRegistry.h"
#include "Engine/StationHarmony.h"
#include "Harmony/HarmonicConductor.h"
#include "Shell/AppRuntime.h"
#include "Stations/StationSpec.h"

namespace orvane::cli {
namespace {

using nlohmann::json;

// A 32-bit float as the shortest decimal that reads back as it (1.8, not 1.7999999523).
double shortestDouble(float value) {
    // to_chars writes no terminator, so one byte is held back for the one that strtod needs.
    char text[32];
    auto result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = '\0';
    // Reading the text back as a double gives the double nearest to the short decimal, which JSON
    // then prints in the same few digits. Widening the float directly would carry its binary
    // rounding error into the output.
    return std::strtod(text, nullptr);
}

json guidanceToJson(const FrameGuidance& g) {
    return {{"notes", g.notes},
            {"note_strength", shortestDouble(g.noteStrength)},
            {"style_ceiling", shortestDouble(g.styleCeiling)},
            {"summary", g.summary},
            {"chord_seconds", g.chordSeconds}};
}

// The option name goes along in `what` so that a bad number is reported against the option it came
// from.
long long frameNumber(const std::string& text, const std::string& what) {
    long long frame = parseInt(text, what);
    if (frame < 0) usageError("Frame numbers count from 0 in " + what + ": " + text);
    return frame;
}

// Empty items are kept: "a,,b" gives three items, a trailing comma adds an empty last one, and an
// empty text gives a single empty item. The callers therefore see a stray comma as a malformed
// item instead of losing it silently.
std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

// A missing option means no frames. A frame named twice counts once, because a second shift
// request at the same frame is not expressed by the set.
std::set<long long> frameList(const std::optional<std::string>& text, const std::string& what) {
    std::set<long long> frames;
    if (!text) return frames;
    for (const std::string& item : splitCommas(*text)) frames.insert(frameNumber(item, what));
    return frames;
}

// "F:VALUE,…" → frame → VALUE text; each frame at most once.
std::map<long long, std::string> frameEvents(const std::optional<std::string>& text, const std::string& what) {
    std::map<long long, std::string> events;
    if (!text) return events;
    for (const std::string& item : splitCommas(*text)) {
        auto colon = item.find(':');
        // Refuses an item without a colon and one with nothing after it, such as "12:". The split
        // is at the first colon, so "12:jazz" gives frame 12 and "jazz", and further colons would
        // belong to the value.
        if (colon == std::string::npos || colon + 1 == item.size()) {
            usageError("Expected FRAME:VALUE in " + what + ": " + item);
        }
        long long frame = frameNumber(item.substr(0, colon), what);
        // emplace leaves an existing entry alone and reports false, which is how a repeated frame
        // is noticed.
        if (!events.emplace(frame, item.substr(colon + 1)).second) {
            usageError("Frame " + std::to_string(frame) + " appears twice in " + what);
        }
    }
    return events;
}

// Frame syntax and duplicates are checked by frameEvents; here just the value text becomes a
// number. "0:0.2,100:0.8" gives 0.2 at frame 0 and 0.8 at frame 100.
std::map<long long, double> numberEvents(const std::optional<std::string>& text, const std::string& what) {
    std::map<long long, double> values;
    for (const auto& [frame, value] : frameEvents(text, what)) values[frame] = parseDouble(value, what);
    return values;
}

// Replaces `current` with the event at `frame`, if there is one.
template <typename T>
void applyEvent(const std::map<long long, T>& events, long long frame, T& current) {
    // Without an event `current` is left as it is, so a value holds from its frame until the next
    // event.
    auto it = events.find(frame);
    if (it != events.end()) current = it->second;
}

// The profile each station plays with: its file's harmony over the built-in one when the
// stations folder holds the station, else the built-in profile of the id.
class StationProfiles {
public:
    // Each station is worked out on first use and then served from the map, which matters because
    // runHarmony asks once per frame. The returned reference stays valid while other stations are
    // added, since std::map does not move its elements.
    const HarmonicConductor::StationProfile& of(const std::string& stationID) {
        auto known = profiles_.find(stationID);
        if (known != profiles_.end()) return known->second;
        // The folder is looked up at the first miss and kept for later stations.
        if (!stationsDir_) stationsDir_ = AppRuntime::resolve().stationsDir;
        HarmonicConductor::StationProfile profile = HarmonicConductor::profile(stationID);
        std::optional<std::filesystem::path> file = StationSpec::fileForStationID(*stationsDir_, stationID);
        std::error_code ec;
        // The error_code overload makes a failed file lookup count as "not there" instead of
        // throwing, so the built-in profile from above stays in use.
        if (file && std::filesystem::is_regular_file(*file, ec)) profile = stationHarmonyProfile(StationSpec::load(*file));
        return profiles_.emplace(stationID, profile).first->second;
    }

private:
    std::optional<std::filesystem::path> stationsDir_;
    std::map<std::string, HarmonicConductor::StationProfile> profiles_;
};

int runHarmony(const std::vector<std::string>& words) {
    Arguments args(words);
    std::string station = args.requireOption("--station");
    long long frames = parseInt(args.requireOption("--frames"), "--frames");
    double pace = args.doubleOption("--pace").value_or(0.5);
    double warmth = args.doubleOption("--warmth").value_or(0.5);
    std::optional<long long> keyIndex = args.intOption("--key-index");
    std::set<long long> shifts = frameList(args.option("--shift-at"), "--shift-at");
    std::map<long long, std::string> switches = frameEvents(args.option("--switch-at"), "--switch-at");
    std::map<long long, double> paces = numberEvents(args.option("--pace-at"), "--pace-at");
    std::map<long long, double> warmths = numberEvents(args.option("--warmth-at"), "--warmth-at");
    args.rejectUnknown();
    if (!args.positional().empty()) usageError("harmony takes no positional arguments");
    if (frames < 0) usageError("--frames must not be negative");
    // Checked before the narrowing cast to int below.
    if (keyIndex && (*keyIndex < 0 || *keyIndex > 6)) usageError("--key-index must be in 0…6");

    auto conductor = keyIndex ? std::make_unique<HarmonicConductor>(static_cast<int>(*keyIndex))
                              : std::make_unique<HarmonicConductor>();
    StationProfiles profiles;
    // Events are applied before nextFrame, so an event at frame F already shapes the output of F.
    // With --pace-at 10:0.8 and no --pace, frames 0 to 9 use 0.5 and frame 10 onwards 0.8. Events
    // at or past `frames` have no effect, and a count of 0 prints nothing.
    for (long long frame = 0; frame < frames; ++frame) {
        if (shifts.count(frame)) conductor->requestKeyShift();
        applyEvent(switches, frame, station);
        applyEvent(paces, frame, pace);
        applyEvent(warmths, frame, warmth);
        // The profile is looked up after the switch was applied, so the id and the profile passed
        // on belong to the same station.
        printJson(guidanceToJson(conductor->nextFrame(station, profiles.of(station), pace, warmth)));
    }
    return 0;
}

int runPace(const std::vector<std::string>& words) {
    Arguments args(words, {"--auto"});
    std::string weightsText = args.requireOption("--weights");
    // Kept optional so that a missing energy is passed on as such and not as 0.
    std::optional<double> energy = args.doubleOption("--energy");
    bool isAuto = args.flag("--auto");
    args.rejectUnknown();
    if (!args.positional().empty()) usageError("pace takes no positional arguments");
    std::map<std::string, double> weights;
    // An empty --weights is accepted and stands for an empty mix; it skips the parser.
    if (!weightsText.empty()) weights = parseKeyValuesWithin(weightsText, "--weights", 0, maxWeight);
    printJson({{"pace", HarmonicConductor::pace(weights, energy, isAuto)}});
    return 0;
}

// Times nextFrame over a long run that includes chord changes, key shifts and station pivots.
int runBenchHarmony(const std::vector<std::string>& words) {
    Arguments args(words);
    long long frames = args.intOption("--frames").value_or(2'000'000);
    args.rejectUnknown();
    // The lower bound of 1 also keeps the division by `frames` in the report away from zero.
    requireWithin(frames, 1, 1'000'000'000, "--frames");

    HarmonicConductor conductor(0);
    const char* stations[] = {"warm-analog", "ambient", "lofi-hiphop", "classical"};
    // Collects a value from each result and is printed at the end, so the optimizer cannot discard
    // the timed work as unused.
    long long checksum = 0;
    auto start = std::chrono::steady_clock::now();
    for (long long frame = 0; frame < frames; ++frame) {
        // Key shifts are requested at frames 999, 1999 and so on.
        if (frame % 1000 == 999) conductor.requestKeyShift();
        // The station changes every 5000 frames and wraps after 20,000; frame 12,000 uses index 2.
        // A run shorter than 5001 frames never leaves the first station.
        const char* station = stations[(frame / 5000) % 4];
        // Steps through 0.25, 0.5 and 0.75, holding each for 700 frames: frame 1500 gives 1500 /
        // 700 = 2 and so 0.75.
        double pace = 0.25 + 0.25 * static_cast<double>((frame / 700) % 3);
        FrameGuidance g = conductor.nextFrame(station, pace, 0.5);
        checksum += g.notes[static_cast<std::size_t>(frame % 128)];
    }
    std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;

    // The voicing search alone: the extra cost of the first frame of a chord.
    const long long voicings = std::max(frames / 10, 1LL);
    // The starting voicing for the first search. Each result then replaces it, so every search
    // leads on from the chord before, as in a progression.
    std::vector<int> previous{48, 55, 59, 64};
    auto voicingStart = std::chrono::steady_clock::now();
    for (long long i = 0; i < voicings; ++i) {
        // Four steps walk through one progression before the next is taken: i = 6 picks
        // progression 1 and chord 2. The key argument moves on at every step modulo 12, so the
        // whole pattern of inputs other than `previous` repeats after 48 steps.
        const auto& progression = HarmonicConductor::majorProgressions[static_cast<std::size_t>(i / 4 % 4)];
        const auto& chord = progression[static_cast<std::size_t>(i % 4)];
        HarmonicConductor::Voicing v = HarmonicConductor::voiceLead(chord, static_cast<int>(i % 12), previous);
        previous.assign(v.begin(), v.end());
        checksum += v[1];
    }
    std::chrono::duration<double, std::nano> voicingElapsed = std::chrono::steady_clock::now() - voicingStart;

    // The two timings have different divisors: all frames for the first loop, the smaller number
    // of voicings for the second.
    printJson({{"frames", frames},
               {"ns_per_frame", elapsed.count() / static_cast<double>(frames)},
               {"ns_per_voice_lead", voicingElapsed.count() / static_cast<double>(voicings)},
               {"checksum", checksum}});
    return 0;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(harmony,
               {"harmony",
                "--station ID --frames N [--pace P] [--warmth W] [--key-index K] [--shift-at F,…] "
                "[--switch-at F:ID,…] [--pace-at F:P,…] [--warmth-at F:W,…]",
                "Print the conductor's guidance for N frames, one JSON object per line.", orvane::cli::runHarmony})
ORVANE_COMMAND(pace, {"pace", "--weights ID=W,… [--energy E] [--auto]",
                      "Derive the musical pace from an anchor mix.", orvane::cli::runPace})
ORVANE_COMMAND(benchHarmony, {"bench harmony", "[--frames N]", "Time the conductor's per-frame step.",
                              orvane::cli::runBenchHarmony})
