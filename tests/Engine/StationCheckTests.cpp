// `orvane station check` on good and bad station files: what it reads in each prompt and
// what it warns about.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Support/ChildProcess.h"
#include "Support/TestSupport.h"

namespace orvane::test {
namespace {

using nlohmann::json;

// A station of one dimension around the given anchors and rules.
std::string station(const std::string& anchors, const std::string& rules, const std::string& extra = "") {
    // The arguments are raw JSON text, pasted in as they are: `anchors` an array, `rules` an
    // object. `extra` has to bring its own leading comma, since it lands between the rules and the
    // closing brace. The id is fixed to "s", so the file must be saved as s.json unless a case
    // wants the warning about a name that differs from the id.
    return R"({"station": {"id": "s"}, "dimensions": {"focus": {}}, "anchors": )" + anchors + R"(, "rules": )" + rules +
           extra + "}";
}

// This anchor and the rule below share the id "a" and raise no warning together, so a case that
// swaps one of them shows the effect of that change alone.
const std::string pianoAnchor = R"([{"id": "a", "prompt": "soft piano, slow tempo"}])";
const std::string pianoRule = R"({"a": {"bias": 0.5}})";

// Ends each warning with a newline, so a piece cannot match across two of them by accident. An
// empty array gives an empty string, and an entry that is not a string makes `get` throw.
std::string joined(const json& warnings) {
    std::string all;
    for (const auto& w : warnings) all += w.get<std::string>() + "\n";
    return all;
}

// Each case goes through the real command and compares its report with the expected pieces of
// text. Some pieces carry derived figures: the rule of "b" with bias -1 and 0.5 on focus reaches
// -1 + 0.5 = -0.5 with focus at 1, hence "at most -0.5". In "distorted electric guitar, driving
// drums" three words of five are unknown, which is enough for "Most words".
TEST(StationCheck, ReportsWhatEachFileCannotDo) {
    struct Case {
        const char* name;
        // Part of the input, not just a label: the check compares it with the id that the text
        // declares.
        std::string file;  // file name
        std::string text;
        std::vector<std::string> warnings;  // pieces, each in some warning; none when empty
    } cases[] = {
        {"a good file", "s.json", station(pianoAnchor, pianoRule), {}},
        {"nothing understood", "s.json", station(R"([{"id": "a", "prompt": "zzz qqq"}])", pianoRule),
         {"No word of the prompt of \u201ca\u201d is understood", "No anchor has a prompt the encoder understands"}},
        {"a negation the rules do not read", "s.json",
         station(R"([{"id": "a", "prompt": "soft piano, no bass, no drums"}])", pianoRule),
         {"The prompt of \u201ca\u201d negates something other than drums or vocals"}},
        {"a rule that can never win", "s.json",
         station(R"([{"id": "a", "prompt": "piano"}, {"id": "b", "prompt": "pad"}])",
                 R"({"a": {"bias": 0.5}, "b": {"bias": -1, "from": {"focus": 0.5}}})"),
         {"The rule of \u201cb\u201d can never win: at most -0.5"}},
        {"an anchor without a rule", "s.json",
         station(R"([{"id": "a", "prompt": "piano"}, {"id": "b", "prompt": "pad"}])", pianoRule),
         {"The anchor \u201cb\u201d has no rule"}},
        {"a rule for no anchor", "s.json", station(pianoAnchor, R"({"a": {"bias": 1}, "ghost": {"bias": 1}})"),
         {"The rule \u201cghost\u201d names no anchor"}},
        {"a dimension the mood never holds", "s.json", station(pianoAnchor, R"({"a": {"bias": 0.5, "from": {"mood": 1}}})"),
         {"reads \u201cmood\u201d, which the mood vector never holds"}},
        {"a gate of one hour", "s.json", station(pianoAnchor, R"({"a": {"bias": 1, "gate": {"hours": [9]}}})"),
         {"The gate of \u201ca\u201d needs \"hours\" of exactly two numbers"}},
        {"a gate past the clock", "s.json", station(pianoAnchor, R"({"a": {"bias": 1, "gate": {"hours": [9, 30]}}})"),
         {"has the hour 30, outside 0 to 24"}},
        {"a duplicate id", "s.json",
         station(R"([{"id": "a", "prompt": "piano"}, {"id": "a", "prompt": "pad"}])", pianoRule),
         {"The anchor id \u201ca\u201d appears 2 times"}},
        {"anchors the loader leaves out", "s.json",
         station(R"([{"id": "a", "prompt": "piano"}, {"id": "b"}, {"prompt": "pad"}, {"id": "c", "prompt": 3}])",
                 pianoRule),
         {"The anchor \u201cb\u201d has no \"prompt\" (a string) and is left out",
          "Anchor 3 has no \"id\" (a string) and is left out",
          "The anchor \u201cc\u201d has no \"prompt\" (a string) and is left out"}},
        {"a file name that is not the id", "other.json", station(pianoAnchor, pianoRule),
         {"The file is named \u201cother.json\u201d but declares the id \u201cs\u201d: the station list shows "
          "\u201cs\u201d, yet choosing it looks for \u201cs.json\u201d"}},
        {"malformed harmony", "s.json",
         station(pianoAnchor, pianoRule,
                 R"(, "harmony": {"primary_mode": "phrygian", "chord_frames": 5, "anchor_pace": {"a": 3}})"),
         {"harmony.primary_mode must be major, minor, dorian or lydian", "harmony.chord_frames must be a number from 40",
          "harmony.anchor_pace of \u201ca\u201d must be a number from 0 to 1"}},
        {"a prompt mostly of words the encoder does not know", "s.json",
         station(R"([{"id": "a", "prompt": "distorted electric guitar, driving drums"}])", pianoRule),
         {"Most words of the prompt of \u201ca\u201d mean nothing to the encoder (distorted, electric, driving): it "
          "plays only as drums, guitar."}},
        {"a drumless hint in a station that asks for drums", "s.json",
         station(R"([{"id": "a", "prompt": "upbeat jazz drums, piano"}])", pianoRule,
                 R"(, "generation": {"defaults": {"drumless": true}})"),
         {"The prompt of \u201ca\u201d asks for drums, but generation.defaults set \"drumless\""}},
        {"an anchor's own drumless hint over its drums", "s.json",
         station(R"([{"id": "a", "prompt": "soft piano, brushed drums", "config_hints": {"drumless": 1}}])", pianoRule),
         {"The prompt of \u201ca\u201d asks for drums, but its config_hints set \"drumless\""}},
        {"drumless without drums is fine", "s.json",
         station(R"([{"id": "a", "prompt": "soft piano, no drums"}])", pianoRule,
                 R"(, "generation": {"defaults": {"drumless": true}})"),
         {}},
        {"a palette beyond the tables", "s.json",
         station(pianoAnchor, pianoRule,
                 R"(, "harmony": {"progressions": {"lydian": [0, 5], "phrygian": [0]}, "chord_frames_range": [90, 60]})"),
         {"harmony.progressions of \u201clydian\u201d names progression 5, but that mode has 2",
          "harmony.progressions of \u201cphrygian\u201d must name a mode", "harmony.chord_frames_range must be two numbers"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so no station file of an earlier case lies beside the one
        // under test.
        TempDir dir;
        writeFile(dir / c.file, c.text);
        CommandResult r = runOrvane({"station", "check", (dir / c.file).string()});
        // Warnings do not make the command fail, so bad but loadable files also exit with 0. The
        // assertion stops the test here because the lines below need a report to parse.
        ASSERT_EQ(r.status, 0) << r.out;
        json report = json::parse(r.out);
        const std::string warnings = joined(report.at("warnings"));
        // `ok` has to be true exactly when the case expects no warnings; the check below then
        // makes sure that the list itself is empty too.
        EXPECT_EQ(report.at("ok"), c.warnings.empty()) << warnings;
        if (c.warnings.empty()) {
            EXPECT_EQ(warnings, "");
        }
        // Pieces are searched in the joined text, so their order does not matter and a case may
        // raise more warnings than it lists.
        for (const std::string& piece : c.warnings) EXPECT_NE(warnings.find(piece), std::string::npos) << warnings;
    }
}

// The file declares no station id, so the report has to take "rock" from the file name. It has no
// rules either, and the single warning expected below shows that this alone is not reported.
TEST(StationCheck, ShowsTheFeaturesAndTheWordsBehindThem) {
    TempDir dir;
    writeFile(dir / "rock.json", R"({"anchors": [{"id": "riff",
        "prompt": "loud distorted electric guitar, heavy rock drums, fast tempo, dense, no vocals"}]})");
    CommandResult r = runOrvane({"station", "check", (dir / "rock.json").string()});
    ASSERT_EQ(r.status, 0) << r.out;
    json report = json::parse(r.out);
    EXPECT_EQ(report.at("station").at("station_id"), "rock");
    const json& riff = report.at("anchors").at(0);
    EXPECT_EQ(riff.at("id"), "riff");
    // Array equality also fixes the order, which is that of the prompt. Words that set a feature,
    // such as "guitar" and "fast", must stay out of this list.
    EXPECT_EQ(riff.at("unknown_words"), json({"loud", "distorted", "electric", "heavy", "rock"}));
    EXPECT_EQ(riff.at("set_by").at("guitar"), json({"guitar"}));
    EXPECT_EQ(riff.at("set_by").at("drums"), json({"drums"}));
    // Only "fast" is credited: the word "tempo" sets nothing by itself, yet it does not count as
    // unknown.
    EXPECT_EQ(riff.at("set_by").at("tempo"), json({"fast"}));
    // Compared exactly, so the report has to print 0.8 as such; a float widened to double would
    // read 0.800000011920929 and fail.
    EXPECT_EQ(riff.at("features").at("drums"), 0.8);
    EXPECT_EQ(riff.at("features").at("tempo"), 0.85);
    // `at` throws on a missing key, so a feature that the prompt never mentions still has to be
    // listed, with zero.
    EXPECT_EQ(riff.at("features").at("piano"), 0.0);
    // Five words of nine mean nothing to the encoder: worth a warning, not only a list.
    EXPECT_EQ(report.at("ok"), false);
    EXPECT_EQ(report.at("warnings").size(), 1u);
    // `rfind` with position 0 tries only the start of the text, which makes this a test for the
    // prefix.
    EXPECT_EQ(joined(report.at("warnings")).rfind("Most words of the prompt of \u201criff\u201d mean nothing", 0), 0u);

    // Every shipped station is clean, and the prompts of Deep Focus are understood to the word.
    for (const auto& entry : std::filesystem::directory_iterator(sourceDir() / "config/stations")) {
        SCOPED_TRACE(entry.path().filename().string());
        // The exit status is not looked at here; output that is not JSON makes `parse` throw and
        // fails the test.
        json shipped = json::parse(runOrvane({"station", "check", entry.path().string()}).out);
        EXPECT_EQ(shipped.at("warnings"), json::array());
        if (entry.path().stem() == "deep-focus") {
            for (const auto& a : shipped.at("anchors")) EXPECT_EQ(a.at("unknown_words"), json::array()) << a.at("id");
            const json& harmony = shipped.at("station").at("harmony");
            EXPECT_EQ(harmony.at("progressions"), json({{"major", {0, 3}}}));
            EXPECT_EQ(harmony.at("chord_frames_range"), json({70, 180}));
            // The key has to be present and hold null, because `at` would throw if the report left
            // out a setting that has no value.
            EXPECT_EQ(harmony.at("note_strength"), nullptr);
        }
    }
}

// Standard output is JSON, often piped on: the warnings also reach the terminal.
TEST(StationCheck, WarningsAreAlsoWrittenToStandardError) {
    TempDir dir;
    // One prompt that earns two warnings: three of its five words are unknown, and it asks for
    // drums while the defaults set "drumless". Both have to reach standard error.
    writeFile(dir / "s.json", station(R"([{"id": "a", "prompt": "distorted electric guitar, driving drums"}])", pianoRule,
                                      R"(, "generation": {"defaults": {"drumless": true}})"));
    // The two streams go to separate files, so each can be checked without the other mixed in.
    ChildProcess check({"station", "check", (dir / "s.json").string()}, {}, dir / "out.json", dir / "err.txt");
    ASSERT_EQ(check.wait(std::chrono::seconds(30)), 0);
    const std::string err = readFile(dir / "err.txt");
    EXPECT_NE(err.find("warning: Most words of the prompt of \u201ca\u201d mean nothing"), std::string::npos) << err;
    EXPECT_NE(err.find("warning: The prompt of \u201ca\u201d asks for drums"), std::string::npos) << err;
    // Standard output has to parse as one JSON document, which it would not with a warning line
    // among it.
    EXPECT_EQ(json::parse(readFile(dir / "out.json")).at("ok"), false);
}

// Unlike a file with warnings, one that yields no station exits with 1 and prints an error object.
// In the first case the only anchor has no prompt and is left out, so none remain; its "s" comes
// from the file name. In the second, "[]" is well-formed JSON, but its top level is an array and
// it is refused as invalid.
TEST(StationCheck, AFileThatDoesNotLoadIsAnError) {
    TempDir dir;
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"anchors": [{"id": "a"}]})", "Station s defines no anchors"},
        {"[]", "Invalid JSON in s.json"},
    };
    for (const Case& c : cases) {
        // Both cases use the name s.json, which the expected messages contain.
        writeFile(dir / "s.json", c.text);
        CommandResult r = runOrvane({"station", "check", (dir / "s.json").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(json::parse(r.out).at("error").at("description"), c.message);
    }
}

}  // namespace
}  // namespace orvane::test
