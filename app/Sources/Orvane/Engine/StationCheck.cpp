/*
 * Looks at a station file twice, as the spec the loader made of it and as the raw JSON, and turns
 * the differences and the settings without effect into warnings. The anchor prompts are read
 * first, since the prompt and drum checks work from those readings. Checks on the spec find values
 * that loaded but do nothing, while checks on the JSON find values the loader dropped, which the
 * spec no longer shows. The checks append to one shared list, so the order of the calls is the
 * order the user reads.
 */
#include "Engine/StationCheck.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "Engine/StationHarmony.h"
#include "Shell/Json.h"

namespace orvane {

namespace {

using json::Json;

// The mood vector the engine evaluates stations with always holds these four.
const std::set<std::string> moodDimensions{"focus", "energy", "warmth", "density"};

std::string quoted(const std::string& text) { return "\u201c" + text + "\u201d"; }

// Default stream formatting keeps messages short: 24.0 prints as 24 and 0.5 as 0.5, where
// std::to_string would give 24.000000 and 0.500000.
std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

void checkFileName(const std::filesystem::path& file, const StationSpec& spec, std::vector<std::string>& warnings) {
    // The stem is the file name without its last extension, so calm.json has to declare the id
    // calm to pass.
    const std::string stem = file.stem().string();
    if (spec.stationID == stem) return;
    warnings.push_back("The file is named " + quoted(file.filename().string()) + " but declares the id " +
                       quoted(spec.stationID) + ": the station list shows " + quoted(spec.stationID) +
                       ", yet choosing it looks for " + quoted(spec.stationID + ".json") +
                       "; give the file and the id the same name.");
}

// The loader leaves out an anchor without a text id or a text prompt; say so, or it vanishes unseen.
void checkLeftOutAnchors(const Json& doc, std::vector<std::string>& warnings) {
    auto list = doc.find("anchors");
    // Without an anchors array there is nothing to walk, and this check stays silent.
    if (list == doc.end() || !list->is_array()) return;
    int position = 0;
    for (const Json& element : *list) {
        // Counted before any element is skipped, so the number in the message is the element's
        // one-based place in the file: in [3, {}] the object is reported as anchor 2.
        ++position;
        if (!element.is_object()) continue;
        const std::optional<std::string> id = json::asString(element, "id");
        if (!id) {
            // An anchor without an id can be named only by its position. The prompt is examined
            // only once an id is found, so an element lacking both gets a single warning.
            warnings.push_back("Anchor " + std::to_string(position) +
                               " has no \"id\" (a string) and is left out of the station.");
        } else if (!json::asString(element, "prompt")) {
            warnings.push_back("The anchor " + quoted(*id) +
                               " has no \"prompt\" (a string) and is left out of the station.");
        }
    }
}

void checkDuplicateIDs(const StationSpec& spec, std::vector<std::string>& warnings) {
    std::map<std::string, int> counts;
    // anchorOrder keeps repeated ids, whereas the map of anchors has one entry per id, so repeats
    // have to be counted here. An order of a, b, a gives a = 2 and b = 1, and one warning for a.
    for (const std::string& id : spec.anchorOrder) ++counts[id];
    for (const auto& [id, count] : counts) {
        if (count > 1) {
            warnings.push_back("The anchor id " + quoted(id) + " appears " + std::to_string(count) +
                               " times; only the last of them is used.");
        }
    }
}

void checkPrompts(const std::vector<StationCheck::AnchorReading>& anchors, std::vector<std::string>& warnings) {
    bool any = false;
    for (const auto& a : anchors) {
        const auto& unknown = a.reading.unknownWords;
        // A "no" that a rule consumed as part of a phrase is not among the unknown words, so one
        // left over here negates something the rules do not cover. This runs before the understood
        // test because a prompt can be understood in part and still hold such a word.
        if (std::find(unknown.begin(), unknown.end(), "no") != unknown.end()) {
            warnings.push_back("The prompt of " + quoted(a.id) +
                               " negates something other than drums or vocals: only \"no drums\" and \"no vocals\" "
                               "are understood, and a word after another \"no\" still asks for what it names.");
        }
        if (a.reading.understood()) {
            any = true;
            continue;
        }
        warnings.push_back("No word of the prompt of " + quoted(a.id) +
                           " is understood: that anchor plays a neutral style.");
    }
    // The flag is also still false when the list of anchors is empty, so that case gets this
    // warning too.
    if (!any) warnings.push_back("No anchor has a prompt the encoder understands: the station has no style of its own.");
}

// How many words of a prompt the rules read (each phrase counted once, by its words).
std::size_t understoodWords(const PromptEncoder::Reading& reading) {
    // One phrase may be listed under several features. The set merges those listings, so a
    // two-word phrase that set two features adds 2 words and not 4.
    std::set<std::string> phrases;
    for (const auto& [feature, list] : reading.phrasesByFeature) phrases.insert(list.begin(), list.end());
    std::size_t words = 0;
    for (const std::string& phrase : phrases) {
        std::istringstream in(phrase);
        // Extraction splits on whitespace, which puts the count in words, the unit it is compared
        // with in checkMostlyUnknown.
        for (std::string word; in >> word;) ++words;
    }
    return words;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    // The separator goes in front of an item only when text is already there, so one item stands
    // alone and an empty list gives an empty string.
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// A prompt read only in part plays as far less than it says.
void checkMostlyUnknown(const std::vector<StationCheck::AnchorReading>& anchors, std::vector<std::string>& warnings) {
    for (const auto& a : anchors) {
        const std::size_t unknown = a.reading.unknownWords.size();
        // Prompts with nothing understood are skipped because checkPrompts has already reported
        // them. The comparison is strict about "most": 3 unknown against 3 understood words
        // passes, 4 against 3 is reported.
        if (!a.reading.understood() || unknown <= understoodWords(a.reading)) continue;
        std::vector<std::string> heard;
        // Collects the feature names, not the phrases, to show what is left of the prompt. They
        // come out in the map's sorted order.
        for (const auto& [feature, phrases] : a.reading.phrasesByFeature) heard.push_back(feature);
        warnings.push_back("Most words of the prompt of " + quoted(a.id) + " mean nothing to the encoder (" +
                           joined(a.reading.unknownWords) + "): it plays only as " + joined(heard) + ".");
    }
}

// A "drumless" hint (copied from a calm station) silences the drums a prompt asks for.
void checkDrumlessHints(const StationSpec& spec, const std::vector<StationCheck::AnchorReading>& anchors,
                        std::vector<std::string>& warnings) {
    // Returns an empty optional for a missing key instead of 0, so that an anchor that sets the
    // hint to 0 can be told from one that does not set it.
    const auto hint = [](const std::map<std::string, double>& values) -> std::optional<double> {
        auto it = values.find("drumless");
        return it == values.end() ? std::nullopt : std::optional(it->second);
    };
    const double stationHint = hint(spec.defaults).value_or(0);
    for (const auto& a : anchors) {
        // Only a prompt whose drums feature ended above 0 can conflict with the hint.
        if (a.reading.features[mlx::composer::index(mlx::composer::Feature::drums)] <= 0) continue;
        const auto anchor = spec.anchors.find(a.id);
        const std::optional<double> own = anchor == spec.anchors.end() ? std::nullopt : hint(anchor->second.configHints);
        // The anchor's own hint replaces the station's, and 0.5 or more counts as set. With a
        // station value of 1, an anchor hint of 0 gives 0 and no warning, while an anchor without
        // the hint takes the 1 and is reported.
        if (own.value_or(stationHint) < 0.5) continue;
        // Names the place the deciding value came from, so the user knows which of the two
        // settings to edit.
        warnings.push_back("The prompt of " + quoted(a.id) + " asks for drums, but " +
                           (own ? std::string("its config_hints") : std::string("generation.defaults")) +
                           " set \"drumless\", which removes them: drop the hint or the drums.");
    }
}

// The largest value a rule can reach with every mood dimension between 0 and 1.
double bestCase(const StationSpec::Rule& rule) {
    // The score is a sum of independent terms, so its maximum takes each dimension at its better
    // end: 1 for a positive coefficient, 0 for a negative one. A bias of -0.2 with energy 0.5 and
    // warmth -0.3 reaches -0.2 + 0.5 + 0 = 0.3. Dimensions outside the mood vector add nothing.
    double best = rule.bias;
    for (const auto& [dimension, coefficient] : rule.from) {
        if (moodDimensions.count(dimension)) best += std::max(coefficient, 0.0);
    }
    return best;
}

void checkRules(const StationSpec& spec, std::vector<std::string>& warnings) {
    std::set<std::string> seen;
    for (const std::string& id : spec.anchorOrder) {
        // The insert comes first so that a repeated id is looked at once. The fallback anchor is
        // exempt from needing a rule.
        if (!seen.insert(id).second || spec.rules.count(id) || id == spec.fallbackAnchor) continue;
        warnings.push_back("The anchor " + quoted(id) + " has no rule, so it never receives weight.");
    }
    for (const auto& [id, rule] : spec.rules) {
        if (!spec.anchors.count(id)) {
            warnings.push_back("The rule " + quoted(id) + " names no anchor and is never used.");
            // A rule without an anchor has no effect whatever it holds, so its dimensions and best
            // score are not examined.
            continue;
        }
        for (const auto& [dimension, coefficient] : rule.from) {
            if (!moodDimensions.count(dimension)) {
                warnings.push_back("The rule of " + quoted(id) + " reads " + quoted(dimension) +
                                   ", which the mood vector never holds (focus, energy, warmth, density); it counts as 0.");
            }
        }
        // Uses the same dimension set as the loop above, so a rule that reads only unknown
        // dimensions is judged by its bias alone.
        const double best = bestCase(rule);
        if (best <= 0) {
            warnings.push_back("The rule of " + quoted(id) + " can never win: at most " + number(best) +
                               " with every mood dimension between 0 and 1, so the anchor never plays.");
        }
    }
    // Two shares of a mix that sums to 1 cannot both exceed one half. Exactly 0.5 gives no
    // warning.
    if (spec.minWeight > 0.5) {
        warnings.push_back("min_weight " + number(spec.minWeight) +
                           " is above 0.5: at most one anchor can ever play at a time.");
    }
}

// Gates are read leniently: a malformed one is dropped, which leaves the anchor ungated.
void checkGates(const Json& doc, std::vector<std::string>& warnings) {
    const Json& rules = json::asObject(doc, "rules");
    for (auto rule = rules.begin(); rule != rules.end(); ++rule) {
        // Works on the raw rules, where a gate that was dropped in loading can still be seen.
        // Rules that are not objects, or have no gate, are passed over.
        if (!rule->is_object()) continue;
        auto gate = rule->find("gate");
        if (gate == rule->end()) continue;
        const std::string where = "The gate of " + quoted(rule.key());
        if (!gate->is_object()) {
            warnings.push_back(where + " is not an object and is ignored: the anchor plays at any hour.");
            continue;
        }
        std::vector<double> hours;
        auto list = gate->find("hours");
        if (list != gate->end() && list->is_array()) {
            for (const Json& h : *list) {
                // Entries that do not read as numbers are left out of the count, so [22, "six"]
                // yields one hour and is reported below.
                if (auto v = json::asDouble(&h)) hours.push_back(*v);
            }
        }
        if (hours.size() != 2) {
            warnings.push_back(where + " needs \"hours\" of exactly two numbers (start and end hour); it is ignored "
                                       "and the anchor plays at any hour.");
            // The range and fade tests are skipped for a gate that is ignored as a whole.
            continue;
        }
        for (double h : hours) {
            // Both ends are allowed, so 0 and 24 pass. Each hour is tested by itself, and a gate
            // of -1 and 25 gets two warnings.
            if (h < 0 || h > 24) {
                warnings.push_back(where + " has the hour " + number(h) + ", outside 0 to 24; it is read around the clock.");
            }
        }
        // A fade that is missing or not a number gives no warning here, and neither does 0.
        if (auto fade = json::asDouble(*gate, "fade_minutes"); fade && *fade < 0) {
            warnings.push_back(where + " has a negative fade; it acts as a hard edge.");
        }
    }
}

// Every "harmony" value the loader dropped for being malformed.
void checkHarmony(const Json& doc, const StationSpec& spec, std::vector<std::string>& warnings) {
    auto it = doc.find("harmony");
    if (it == doc.end()) return;
    // The second test also guards the dereference that follows: past this point the spec is known
    // to hold a harmony.
    if (!it->is_object() || !spec.harmony) {
        warnings.push_back("\"harmony\" is not an object and is ignored.");
        return;
    }
    const StationSpec::Harmony& h = *spec.harmony;
    // The pattern of the tests below: the key is present in the file but its field in the spec is
    // empty, so the loader refused the value. A key the file does not mention is not reported.
    auto given = [&](const char* key) { return it->contains(key); };
    const std::string fallback = "; the station's built-in value is used.";
    if (given("primary_mode") && !h.primaryMode) {
        warnings.push_back("harmony.primary_mode must be major, minor, dorian or lydian" + fallback);
    }
    if (given("alternate_mode") && !h.alternateMode) {
        warnings.push_back("harmony.alternate_mode must be major, minor, dorian or lydian" + fallback);
    }
    if (given("chord_frames") && !h.chordFrames) {
        // The limits in the text come from the constants in StationSpec::Harmony, so the message
        // follows them when they change.
        warnings.push_back("harmony.chord_frames must be a number from " +
                           std::to_string(StationSpec::Harmony::minChordFrames) + " to " +
                           std::to_string(StationSpec::Harmony::maxChordFrames) + " (frames of 40 ms)" + fallback);
    }
    if (given("note_strength") && !h.noteStrength) {
        warnings.push_back("harmony.note_strength must be a number from 0 to " +
                           number(StationSpec::Harmony::maxNoteStrength) + fallback);
    }
    if (given("hold_chord_tones") && !h.holdChordTones) {
        warnings.push_back("harmony.hold_chord_tones must be true or false" + fallback);
    }
    if (given("chord_frames_range") && !h.chordFramesRange) {
        warnings.push_back("harmony.chord_frames_range must be two numbers from " +
                           std::to_string(StationSpec::Harmony::minChordFrames) + " to " +
                           std::to_string(StationSpec::Harmony::maxChordFrames) + ", the shortest first" + fallback);
    }
    const Json& palette = json::asObject(*it, "progressions");
    for (auto mode = palette.begin(); mode != palette.end(); ++mode) {
        std::string lower = mode.key();  // mode names are read without regard to case
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char can hold for bytes outside ASCII.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto named = h.progressions.find(lower);
        if (named == h.progressions.end()) {
            warnings.push_back("harmony.progressions of " + quoted(mode.key()) +
                               " must name a mode (major, minor, dorian, lydian) and list progression numbers; "
                               "that mode plays all its progressions.");
            // There is no entry to look into, and the code below would dereference the end
            // iterator.
            continue;
        }
        const std::size_t size = HarmonicConductor::progressions(scaleModeNamed(named->first)).size();
        for (int n : named->second) {
            // The cast turns a negative number into a very large one, so this single comparison
            // covers both ends: with 4 progressions, 0 to 3 pass while 4 and -1 are reported.
            if (static_cast<std::size_t>(n) >= size) {
                warnings.push_back("harmony.progressions of " + quoted(named->first) + " names progression " +
                                   std::to_string(n) + ", but that mode has " + std::to_string(size) +
                                   " (numbered from 0); it is left out.");
            }
        }
    }
    const Json& paces = json::asObject(*it, "anchor_pace");
    for (auto pace = paces.begin(); pace != paces.end(); ++pace) {
        // A pace absent from the spec was refused for its value. One that was kept is then checked
        // for an anchor of that name, so an entry wrong in both ways gets only the first message.
        if (!h.anchorPace.count(pace.key())) {
            warnings.push_back("harmony.anchor_pace of " + quoted(pace.key()) + " must be a number from 0 to 1" + fallback);
        } else if (!spec.anchors.count(pace.key())) {
            warnings.push_back("harmony.anchor_pace names " + quoted(pace.key()) + ", which is no anchor.");
        }
    }
}

}  // namespace

StationCheck StationCheck::of(const std::filesystem::path& file) {
    StationCheck check;
    // Loading comes first, so a file the loader rejects throws here before any check runs. The
    // file is then read a second time for the raw document.
    check.spec = StationSpec::load(file);
    const Json doc = json::parseDocument(json::readFile(file));

    std::set<std::string> seen;
    for (const std::string& id : check.spec.anchorOrder) {
        // Keeps the first place of a repeated id, so its prompt is read and warned about once;
        // checkDuplicateIDs reports the repetition itself.
        if (!seen.insert(id).second) continue;
        const std::string prompt = PromptEncoder::stationPrompt(check.spec, id);
        // Reads the full station prompt, suffix included, so words of the suffix can make an
        // anchor understood or add to its unknown words.
        check.anchors.push_back({id, prompt, PromptEncoder::read(prompt)});
    }
    checkFileName(file, check.spec, check.warnings);
    checkLeftOutAnchors(doc, check.warnings);
    checkDuplicateIDs(check.spec, check.warnings);
    checkPrompts(check.anchors, check.warnings);
    checkMostlyUnknown(check.anchors, check.warnings);
    checkDrumlessHints(check.spec, check.anchors, check.warnings);
    checkRules(check.spec, check.warnings);
    checkGates(doc, check.warnings);
    checkHarmony(doc, check.spec, check.warnings);
    return check;
}

}  // namespace orvane
