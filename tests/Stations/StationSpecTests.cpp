/*
 * Checks how StationSpec reads a station file, lists a folder of them and finds the file for a
 * station id. The loading tests write JSON into a temporary folder and read it back, mostly
 * through loadText(), or loadError() where loading must fail. A document that does not parse, has
 * no usable anchors or is too large is refused with an Error, while an unusable optional value is
 * dropped and its default applies. Listing and lookup have to agree: an id that listStations()
 * gives must lead to a file that declares it.
 */
#include <gtest/gtest.h>

#include "Shell/Error.h"
#include "Stations/StationSpec.h"
#include "Support/TestSupport.h"

using orvane::Error;
using orvane::StationSpec;
using orvane::test::TempDir;
using orvane::test::writeFile;

namespace {

// The file name matters to some tests, since a station without an id takes it from there. Loading
// twice under the same name replaces the first text.
StationSpec loadText(const TempDir& dir, const std::string& text, const std::string& name = "s.json") {
    writeFile(dir / name, text);
    return StationSpec::load(dir / name);
}

// Hands the thrown error back by value, so a test can check several parts of it. If nothing is
// thrown, the failure is recorded and an empty error returned, so the caller can still finish its
// checks.
Error loadError(const TempDir& dir, const std::string& text, const std::string& name = "s.json") {
    try {
        loadText(dir, text, name);
    } catch (const Error& e) {
        return e;
    }
    ADD_FAILURE() << "load succeeded";
    return Error("", 0, "");
}

}  // namespace

TEST(StationSpecLoad, MinimalFileTakesEveryDefault) {
    TempDir dir;
    // There is no station block, so both id and name come from the file name without its
    // extension.
    StationSpec s = loadText(dir, R"({"anchors":[{"id":"a","prompt":"p"}]})", "calm.json");
    EXPECT_EQ(s.stationID, "calm");
    EXPECT_EQ(s.stationName, "calm");
    EXPECT_EQ(s.stationDescription, "");
    EXPECT_EQ(s.path, dir / "calm.json");
    EXPECT_EQ(s.anchorOrder, std::vector<std::string>{"a"});
    EXPECT_TRUE(s.rules.empty());
    EXPECT_TRUE(s.dimensions.empty());
    // The first anchor is the fallback when none is named.
    EXPECT_EQ(s.fallbackAnchor, "a");
    EXPECT_EQ(s.minWeight, 0);
    EXPECT_EQ(s.maxAnchors, 1);
    EXPECT_EQ(s.sharpen, 1);
    EXPECT_TRUE(s.defaults.empty());
    EXPECT_EQ(s.styleSuffix, "");
    EXPECT_EQ(s.rampSeconds, 25);
}

TEST(StationSpecLoad, StationBlockAndAnchorFields) {
    TempDir dir;
    // Of the five entries, the one with a numeric id and the one without a prompt are skipped.
    // That leaves a, b and a again: three places in the order but only two different anchors.
    StationSpec s = loadText(dir, R"({
        "station": {"id": "jazz", "name": "Jazz Lounge", "description": "late"},
        "anchors": [
            {"id": "a", "prompt": "piano", "description": "d", "config_hints": {"temperature": 0.8, "top_k": "30", "x": true}},
            {"id": 7, "prompt": "skipped"},
            {"id": "noprompt"},
            {"id": "b", "prompt": "bass"},
            {"id": "a", "prompt": "again"}
        ],
        "dimensions": {"focus": 1, "energy": null}
    })");
    EXPECT_EQ(s.stationID, "jazz");
    EXPECT_EQ(s.stationName, "Jazz Lounge");
    EXPECT_EQ(s.stationDescription, "late");
    EXPECT_EQ(s.anchorOrder, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(s.anchors.size(), 2u);
    EXPECT_EQ(s.anchors.at("a").prompt, "again");  // a repeated id: the later entry wins
    EXPECT_EQ(s.maxAnchors, 3);                    // default: entries of anchorOrder
    // Sorted before comparing, so the test does not depend on the order of dimensions. Only the
    // keys count: energy is listed although its value is null.
    std::vector<std::string> dims = s.dimensions;
    std::sort(dims.begin(), dims.end());
    EXPECT_EQ(dims, (std::vector<std::string>{"energy", "focus"}));

    // Loaded on its own, because in the document above the second "a" has replaced the one that
    // carries the description and the hints.
    StationSpec first = loadText(dir, R"({"anchors":[{"id":"a","prompt":"p","description":"d",
        "config_hints":{"temperature":0.8,"top_k":"30","x":true}}]})");
    EXPECT_EQ(first.anchors.at("a").description, "d");
    // The string "30" is dropped even though it spells a number, while true is taken as 1.
    EXPECT_EQ(first.anchors.at("a").configHints, (std::map<std::string, double>{{"temperature", 0.8}, {"x", 1}}));
}

TEST(StationSpecLoad, Errors) {
    TempDir dir;
    // Valid JSON but no object, which has a code of its own; the message gives only the file's
    // name, not its path.
    Error notObject = loadError(dir, "[]", "x.json");
    EXPECT_EQ(notObject.domain(), "StationSpec");
    EXPECT_EQ(notObject.code(), 1);
    EXPECT_EQ(notObject.description(), "Invalid JSON in x.json");

    // A single element that is no object spoils the whole list, even next to a valid anchor.
    // Objects with unusable fields are merely skipped, as the test before shows.
    Error nonObjectElement = loadError(dir, R"({"station":{"id":"q"},"anchors":[{"id":"a","prompt":"p"},5]})");
    EXPECT_EQ(nonObjectElement.domain(), "StationSpec");
    EXPECT_EQ(nonObjectElement.code(), 2);
    EXPECT_EQ(nonObjectElement.description(), "Station q defines no anchors");

    EXPECT_EQ(loadError(dir, R"({"anchors":"none"})").code(), 2);
    // Without a station block the message falls back to the name taken from the file.
    EXPECT_EQ(loadError(dir, R"({"anchors":[{"id":"a"}]})", "y.json").description(), "Station y defines no anchors");

    Error syntax = loadError(dir, R"({"anchors": [)");
    EXPECT_EQ(syntax.domain(), "JSON");
    // A bare value is no station document: a syntax error, not "Invalid JSON in".
    for (const char* fragment : {"5", R"("station")", "null", "true"}) {
        SCOPED_TRACE(fragment);
        EXPECT_EQ(loadError(dir, fragment).domain(), "JSON");
    }
    EXPECT_THROW(StationSpec::load(dir / "missing.json"), Error);
    // A path that exists but cannot be read as a file is an error of the file system, and its code
    // is the errno value.
    std::filesystem::create_directories(dir / "folder.json");
    try {
        StationSpec::load(dir / "folder.json");
        ADD_FAILURE() << "a folder loaded as a station";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "FileSystem");
        EXPECT_EQ(e.code(), EISDIR);
    }
    EXPECT_THROW(loadText(dir, R"({"a":1} {"b":2})"), Error);  // no trailing fragments
}

// A station with n anchors "a0", "a1", … and a rule for each.
std::string stationWithAnchors(std::size_t n) {
    std::string anchors, rules;
    // The comma goes before each entry but the first, so the JSON is valid for any n from 1 up: n
    // = 2 gives a0 and a1, each with its rule.
    for (std::size_t i = 0; i < n; ++i) {
        const std::string id = "a" + std::to_string(i);
        anchors += std::string(i ? "," : "") + R"({"id":")" + id + R"(","prompt":"soft piano"})";
        rules += std::string(i ? "," : "") + "\"" + id + R"(":{"bias":1})";
    }
    return R"({"anchors":[)" + anchors + R"(],"rules":{)" + rules + "}}";
}

// What a station may hold is capped, and the error names the file and the cap: a file of
// 20,000 anchors once cost a second per switch, a 500 MB one was read whole every reload.
TEST(StationSpecLoad, FilesBeyondTheCapsAreRefusedNamingTheCap) {
    TempDir dir;
    // The comma operator writes the file first and then yields its path, all within one
    // expression. 256 anchors must still load, and the next file has one more.
    EXPECT_EQ(StationSpec::load((writeFile(dir / "most.json", stationWithAnchors(256)), dir / "most.json")).anchorOrder.size(),
              256u);

    writeFile(dir / "many.json", stationWithAnchors(257));
    try {
        StationSpec::load(dir / "many.json");
        ADD_FAILURE() << "257 anchors loaded";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "StationSpec");
        EXPECT_EQ(e.code(), 4);
        // This message carries the full path, unlike "Invalid JSON in", which names just the file.
        EXPECT_NE(e.description().find((dir / "many.json").string()), std::string::npos) << e.description();
        EXPECT_NE(e.description().find("at most 256"), std::string::npos) << e.description();
    }

    // Larger than 1 MiB: refused by its size, unread (a read would find it is no JSON at all,
    // or valid JSON padded with spaces). The sparse one takes no disk space.
    const struct {
        const char* name;
        // For the padded file this is 1,048,577 bytes, a single byte above 1 MiB.
        std::uintmax_t size;
        // The text at the front of the file. If it is empty, the file is only stretched to its
        // size and never filled.
        std::string start;
    } large[] = {
        {"sparse.json", 500'000'000, ""},
        {"padded.json", (1u << 20) + 1, stationWithAnchors(1)},
    };
    for (const auto& c : large) {
        SCOPED_TRACE(c.name);
        writeFile(dir / c.name, c.start);
        // Growing a file this way adds zero bytes, which no JSON parser accepts. Code 3 below
        // therefore shows that the size was judged before the content.
        std::filesystem::resize_file(dir / c.name, c.size);
        if (!c.start.empty()) {  // spaces after the document: valid JSON, only too large
            // The document's own length is taken off the padding, so the rewritten file has
            // exactly the size given in the table.
            std::string text = c.start + std::string(c.size - c.start.size(), ' ');
            writeFile(dir / c.name, text);
        }
        try {
            StationSpec::load(dir / c.name);
            ADD_FAILURE() << "a file beyond 1 MiB loaded";
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), "StationSpec");
            EXPECT_EQ(e.code(), 3);
            EXPECT_NE(e.description().find((dir / c.name).string()), std::string::npos) << e.description();
            EXPECT_NE(e.description().find("1 MiB"), std::string::npos) << e.description();
        }
    }
}

TEST(StationSpecLoad, ASyntaxErrorNamesTheFile) {
    TempDir dir;
    // An empty file is a syntax error, not a station without anchors, and the message has to say
    // which file it was.
    writeFile(dir / "jazz.json", "");
    try {
        StationSpec::load(dir / "jazz.json");
        ADD_FAILURE() << "an empty file loaded";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "JSON");
        EXPECT_NE(e.description().find((dir / "jazz.json").string()), std::string::npos) << e.description();
    }
}

TEST(StationSpecLoad, RulesAndGates) {
    TempDir dir;
    // Each rule spoils something else: "a" mixes in values of the wrong type, "b" has three hours,
    // "c" has one, and "d" has a fade given as a string. "ghost" names no anchor.
    StationSpec s = loadText(dir, R"({
        "anchors": [{"id":"a","prompt":"p"},{"id":"b","prompt":"p"},{"id":"c","prompt":"p"},{"id":"d","prompt":"p"}],
        "rules": {
            "a": {"bias": 0.5, "from": {"focus": 2, "energy": "x"}, "gate": {"hours": [22, "late", 6]}},
            "b": {"gate": {"hours": [1, 2, 3], "fade_minutes": 30}},
            "c": {"gate": {"hours": [9], "fade_minutes": 10}},
            "d": {"gate": {"hours": [9.5, true], "fade_minutes": "30"}},
            "ghost": {"bias": 1}
        }
    })");
    const auto& a = s.rules.at("a");
    EXPECT_EQ(a.bias, 0.5);
    EXPECT_EQ(a.from, (std::map<std::string, double>{{"focus", 2}}));
    // Hours are counted after the unusable ones are dropped: 22, "late" and 6 leave a valid pair.
    // Three numbers or a single one make no gate at all.
    EXPECT_EQ(a.gateHours, (std::vector<double>{22, 6}));
    // 60 minutes is the default, used when no fade is given and also, for "d" below, when it is a
    // string.
    EXPECT_EQ(a.gateFadeMinutes, 60);
    EXPECT_FALSE(s.rules.at("b").gateHours);
    // The fade is read on its own and kept even though the hours were refused.
    EXPECT_EQ(s.rules.at("b").gateFadeMinutes, 30);
    EXPECT_FALSE(s.rules.at("c").gateHours);
    // As elsewhere in these files, true counts as the number 1.
    EXPECT_EQ(s.rules.at("d").gateHours, (std::vector<double>{9.5, 1}));
    EXPECT_EQ(s.rules.at("d").gateFadeMinutes, 60);
    EXPECT_TRUE(s.rules.count("ghost"));  // loaded, never used

    // One rule that is no object discards the whole table, so the valid rule for "a" goes as well.
    StationSpec dropped = loadText(dir, R"({"anchors":[{"id":"a","prompt":"p"}],
        "rules": {"a": {"bias": 1}, "b": 3}})");
    EXPECT_TRUE(dropped.rules.empty());
}

TEST(StationSpecLoad, EvaluationAndGenerationBlocks) {
    struct Case {
        const char* evaluation;
        // The fraction is cut off and the result raised to at least 1: 2.9 gives 2, while 0.5 and
        // -3 give 1. 1e30 is held just below the largest 64-bit value, as converting a double
        // beyond that range is undefined in C++. Without a setting, the three anchors give 3.
        std::int64_t maxAnchors;
        // A number in quotes is ignored and leaves 0, while true counts as 1.
        double minWeight;
        // Only the id of an anchor in the file is accepted: "zz" and the number 3 both leave the
        // first anchor, "a".
        const char* fallback;
    };
    const Case cases[] = {
        {R"({"max_anchors": 2.9})", 2, 0, "a"},
        {R"({"max_anchors": 0})", 1, 0, "a"},
        {R"({"max_anchors": 0.5})", 1, 0, "a"},
        {R"({"max_anchors": -3})", 1, 0, "a"},
        {R"({"max_anchors": 1e30})", 9200000000000000000LL, 0, "a"},
        {R"({"min_weight": "0.3", "fallback_anchor": "zz"})", 3, 0, "a"},
        {R"({"min_weight": 0.3, "fallback_anchor": "b"})", 3, 0.3, "b"},
        {R"({"min_weight": true, "fallback_anchor": 3})", 3, 1, "a"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.evaluation);
        StationSpec s = loadText(dir, std::string(R"({"anchors":[{"id":"a","prompt":"p"},{"id":"b","prompt":"p"},)"
                                                  R"({"id":"c","prompt":"p"}], "evaluation": )") +
                                          c.evaluation + "}");
        EXPECT_EQ(s.maxAnchors, c.maxAnchors);
        EXPECT_EQ(s.minWeight, c.minWeight);
        EXPECT_EQ(s.fallbackAnchor, c.fallback);
    }

    // A value inside "defaults" goes before the same key beside it, so drumless stays 0 although 1
    // stands outside. The tail levels, given only outside, are taken over, and the string for
    // top_k is dropped.
    StationSpec g = loadText(dir, R"({"anchors":[{"id":"a","prompt":"p"}], "generation": {
        "defaults": {"drumless": 0, "temperature": 0.9, "top_k": "26"},
        "drumless": 1, "musiccoca_masked_tail_levels": 7.5, "style_suffix": "soft", "ramp_seconds": 40}})");
    EXPECT_EQ(g.defaults, (std::map<std::string, double>{
                              {"drumless", 0}, {"temperature", 0.9}, {"musiccoca_masked_tail_levels", 7.5}}));
    EXPECT_EQ(g.styleSuffix, "soft");
    EXPECT_EQ(g.rampSeconds, 40);
}

TEST(StationSpecList, SortsByFileNameAndSkipsWhatDoesNotLoad) {
    TempDir dir;
    auto station = [](const char* id, const char* name) {
        return std::string(R"({"station":{"id":")") + id + R"(","name":")" + name +
               R"("},"anchors":[{"id":"a","prompt":"p"}]})";
    };
    writeFile(dir / "b.json", station("b", "B"));
    writeFile(dir / "a.json", station("a", "lower"));
    // This needs a file system that tells upper from lower case; otherwise it would overwrite
    // a.json and the list would be one short.
    writeFile(dir / "A.json", station("a", "upper"));  // same id as a.json: both listed
    writeFile(dir / "notes.txt", station("n", "N"));
    writeFile(dir / "d.JSON", station("d", "D"));
    writeFile(dir / "c.json", "{broken");
    std::vector<orvane::Station> list = StationSpec::listStations(dir.path());
    // Three of the six files remain: notes.txt and d.JSON lack the exact extension .json, and
    // c.json does not parse.
    ASSERT_EQ(list.size(), 3u);
    // Names sort by byte value, so A.json comes before a.json.
    EXPECT_EQ(list[0], (orvane::Station{"a", "upper", ""}));
    EXPECT_EQ(list[1], (orvane::Station{"a", "lower", ""}));
    EXPECT_EQ(list[2].id, "b");

    // A folder that does not exist gives an empty list and no exception.
    EXPECT_TRUE(StationSpec::listStations(dir / "missing").empty());
}

TEST(StationSpecPaths, StationIDsNeverLeaveTheFolder) {
    // The folder is not created here: a well-formed id gives a path even when there is nothing to
    // look through.
    const std::filesystem::path dir = "/stations";
    EXPECT_EQ(StationSpec::fileForStationID(dir, "jazz"), dir / "jazz.json");
    EXPECT_EQ(StationSpec::fileForStationID(dir, "lofi-hiphop"), dir / "lofi-hiphop.json");
    // The length 3 is needed for the id with a NUL inside, as the string would otherwise end after
    // "a". Two dots are refused anywhere in an id, so "x..y" fails too, although it contains no
    // separator.
    for (const std::string& bad : {std::string(""), std::string("../etc/passwd"), std::string("a/b"),
                                  std::string("a\\b"), std::string(".."), std::string("x..y"),
                                  std::string("a\0b", 3), std::string("/abs")}) {
        EXPECT_FALSE(StationSpec::fileForStationID(dir, bad)) << bad;
    }
}

TEST(StationSpecPaths, ListedIDsFindTheFileThatDeclaresThem) {
    TempDir dir;
    auto station = [](const std::string& id) {
        return R"({"station":{"id":")" + id + R"("},"anchors":[{"id":"a","prompt":"p"}]})";
    };
    // Two files are crossed on purpose: ocean.json declares "sea", and sea.json declares "sky".
    // The declared id has to go before the file name, so "sea" leads to ocean.json.
    writeFile(dir / "ocean.json", station("sea"));
    writeFile(dir / "sea.json", station("sky"));  // its file name is another station's id
    writeFile(dir / "plain.json", R"({"anchors":[{"id":"a","prompt":"p"}]})");
    writeFile(dir / "broken.json", "{ not json");

    struct Case {
        const char* id;
        const char* file;
    };
    for (const Case& c : std::vector<Case>{{"sea", "ocean.json"},
                                           {"sky", "sea.json"},
                                           {"plain", "plain.json"},
                                           {"ocean", "ocean.json"},  // a file name still names its file
                                           {"broken", "broken.json"},
                                           {"missing", "missing.json"}}) {
        // If no file declares the id, the path is simply the id plus .json, whether or not that
        // file loads or even exists. It is then left to loading to report what is wrong.
        EXPECT_EQ(StationSpec::fileForStationID(dir.path(), c.id), dir / c.file) << c.id;
    }
    for (const orvane::Station& listed : StationSpec::listStations(dir.path())) {
        auto file = StationSpec::fileForStationID(dir.path(), listed.id);
        // Fatal, because the optional is dereferenced on the next line.
        ASSERT_TRUE(file) << listed.id;
        EXPECT_EQ(StationSpec::load(*file).stationID, listed.id);
    }
}

TEST(StationSpecLoad, HarmonyTakesValidValuesAndDropsTheRest) {
    using Harmony = StationSpec::Harmony;
    struct Case {
        const char* harmony;  // the value of "harmony", or nullptr for none
        // No harmony at all, or one that is no object, gives nullopt, whereas an empty object
        // gives a Harmony with all its fields unset. Fields are judged one by one, so a bad one
        // leaves its neighbours alone: 39 and 501 chord frames are dropped, 40 is kept and 100.4
        // becomes 100. Modes are put into lower case, and of the paces 1.5, "fast" and 0 only the
        // 0 remains.
        std::optional<Harmony> expected;
    } cases[] = {
        {nullptr, std::nullopt},
        {"[1]", std::nullopt},
        {"{}", Harmony{}},
        {R"({"primary_mode": "Lydian", "alternate_mode": "minor", "chord_frames": 100.4, "note_strength": 1.2,
             "hold_chord_tones": true, "anchor_pace": {"a": 0.2, "b": 1}})",
         Harmony{"lydian", "minor", 100, 1.2, true, {{"a", 0.2}, {"b", 1.0}}}},
        // Out of range or of the wrong type: absent, so the built-in value applies.
        {R"({"primary_mode": "phrygian", "alternate_mode": 3, "chord_frames": 39, "note_strength": -1,
             "hold_chord_tones": 0.5, "anchor_pace": {"a": 1.5, "b": "fast", "c": 0}})",
         Harmony{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {{"c", 0.0}}}},
        {R"({"chord_frames": 501, "note_strength": "1", "hold_chord_tones": false})",
         Harmony{std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, {}}},
        {R"({"chord_frames": 40, "note_strength": 4, "anchor_pace": [0.5]})",
         Harmony{std::nullopt, std::nullopt, 40, 4.0, std::nullopt, {}}},
        // The chord palette and the chord length bounds.
        {R"({"progressions": {"Major": [2, 0], "dorian": [1.5, -1, "x", 9], "aeolian": [0], "lydian": 1},
             "chord_frames_range": [60, 180]})",
         Harmony{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, {{"major", {2, 0}}},
                 std::pair(60, 180)}},
        {R"({"chord_frames_range": [180, 60]})", Harmony{}},
        {R"({"chord_frames_range": [30, 60]})", Harmony{}},
        {R"({"chord_frames_range": [60]})", Harmony{}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.harmony ? c.harmony : "none");
        // The closing brace is left off here and added in the call to loadText, after the harmony
        // block if there is one.
        std::string text = R"({"anchors": [{"id": "a", "prompt": "p"}])";
        if (c.harmony) text += std::string(R"(, "harmony": )") + c.harmony;
        EXPECT_EQ(loadText(dir, text + "}").harmony, c.expected);
    }
}

namespace orvane {
namespace {

// The one message for a station that does not exist, as play, render, daemon and the
// control interface give it.
TEST(StationSpecNames, AnUnknownStationNamesTheStationsThatExist) {
    const std::vector<Station> two = {{"jazz", "Jazz Lounge", ""}, {"ambient", "Ambient", ""}};
    // Stations are listed by id, not by display name, and in the order given.
    EXPECT_EQ(StationSpec::unknownStationMessage("rock", two),
              "No such station \u201crock\u201d; the stations are: jazz, ambient");
    // With no stations the sentence ends differently, so the message never shows an empty list.
    EXPECT_EQ(StationSpec::unknownStationMessage("rock", {}), "No such station \u201crock\u201d (there are no stations)");
}

}  // namespace
}  // namespace orvane
