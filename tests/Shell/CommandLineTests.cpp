/*
 * Runs the orvane command and checks its exit status and what it prints, most of it JSON. Tests
 * that need no special environment mostly go through runJson, which compares the status and parses
 * the output; the others hand runOrvane a list of NAME=value strings and parse for themselves.
 * Input files are written to a temporary folder first and passed by their full path. Failures are
 * told apart by status and error domain: 1 for a station file that cannot be used, 2 for wrong
 * usage.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Shell/Json.h"
#include "Support/TestSupport.h"

using orvane::json::Json;
using orvane::test::runOrvane;
using orvane::test::TempDir;
using orvane::test::writeFile;

namespace {

// A wrong status is recorded together with the output, and parsing then goes on. Callers that
// expect a failure must pass its status, because the default is 0.
Json runJson(const std::vector<std::string>& args, int expectedStatus = 0) {
    auto result = runOrvane(args);
    EXPECT_EQ(result.status, expectedStatus) << result.out;
    return orvane::json::parse(result.out);
}

}  // namespace

TEST(CommandLine, PathsAreAbsoluteAndFollowTheEnvironment) {
    TempDir dir;
    // The two variables split the paths: MAGENTA_HOME takes the data folder and the models,
    // ORVANE_ROOT the stations, apps.json and the codebook. None of these files is created here,
    // so the command reports places without requiring them.
    auto result = runOrvane({"paths"}, {"MAGENTA_HOME=" + (dir / "data").string(), "ORVANE_ROOT=" + dir.path().string()});
    ASSERT_EQ(result.status, 0);
    Json paths = orvane::json::parse(result.out);
    EXPECT_EQ(paths["app_support_dir"], (dir / "data").string());
    EXPECT_EQ(paths["models_root"], (dir / "data/magenta-rt-v3/models").string());
    EXPECT_EQ(paths["stations_dir"], (dir / "config/stations").string());
    EXPECT_EQ(paths["apps_config"], (dir / "config/apps.json").string());
    EXPECT_EQ(paths["rvq"], (dir / "app/Resources/assets/musiccoca_rvq6.f16").string());
    // ORVANE_ROOT is set, so the configuration is read in place and nothing is copied.
    EXPECT_EQ(paths["seeded"], false);
}

TEST(CommandLine, StationsListsTheCheckoutByDefault) {
    // build/orvane finds the checkout it was built from.
    Json list = runJson({"stations"});
    ASSERT_TRUE(list.is_array());
    // The count and the positions below are those of the shipped stations in order of their ids.
    // Adding or removing one in config/stations means changing them here.
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[0]["id"], "acoustic");
    EXPECT_EQ(list[3]["id"], "deep-focus");
    EXPECT_EQ(list[6]["id"], "warm-analog");
    EXPECT_TRUE(list[0]["name"].is_string());
}

// build/orvane, run from the checkout it was built from, keeps its stations in the data
// folder, seeded from config/: a user's edits never land in the repository.
TEST(CommandLine, ACheckoutRunKeepsItsStationsInTheDataFolder) {
    TempDir dir;
    // ORVANE_ROOT is left out on purpose: naming the checkout would turn seeding off. MAGENTA_HOME
    // keeps the seeded files inside the temporary folder.
    const std::vector<std::string> env = {"MAGENTA_HOME=" + (dir / "data").string()};
    // This first run does the seeding; the files compared below and the later listing depend on
    // it.
    auto result = runOrvane({"paths"}, env);
    ASSERT_EQ(result.status, 0) << result.out;
    Json paths = orvane::json::parse(result.out);
    EXPECT_EQ(paths["stations_dir"], (dir / "data/stations").string());
    EXPECT_EQ(paths["apps_config"], (dir / "data/apps.json").string());
    EXPECT_EQ(paths["seeded"], true);
    // The style assets are read in place (a sanitizer build's checkout is one of links).
    EXPECT_TRUE(std::filesystem::equivalent(paths["rvq"].get<std::string>(),
                                            orvane::test::sourceDir() / "app/Resources/assets/musiccoca_rvq6.f16"));
    EXPECT_EQ(orvane::test::readFile(dir / "data/stations/jazz.json"),
              orvane::test::readFile(orvane::test::sourceDir() / "config/stations/jazz.json"));
    EXPECT_TRUE(std::filesystem::exists(dir / "data/apps.json"));

    // A station the user adds there is listed; the checkout has no such file.
    writeFile(dir / "data/stations/zz-mine.json", R"({"anchors": [{"id": "a", "prompt": "piano"}]})");
    result = runOrvane({"stations"}, env);
    ASSERT_EQ(result.status, 0) << result.out;
    Json list = orvane::json::parse(result.out);
    // back() on an empty array is undefined, so an empty list has to stop the test here.
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back()["id"], "zz-mine");
    EXPECT_FALSE(std::filesystem::exists(orvane::test::sourceDir() / "config/stations/zz-mine.json"));
}

TEST(CommandLine, StationShowAndEval) {
    TempDir dir;
    // Chosen so that the results can be worked out by hand: a follows focus one to one, b has a
    // constant score of 0.5 but counts only from 9 to 17 hours, and only a has a temperature of
    // its own.
    writeFile(dir / "s.json", R"({
        "station": {"id": "s"},
        "anchors": [{"id": "a", "prompt": "piano", "config_hints": {"temperature": 0.8}}, {"id": "b", "prompt": "pad"}],
        "dimensions": {"focus": {}},
        "rules": {"a": {"bias": 0, "from": {"focus": 1}}, "b": {"bias": 0.5, "gate": {"hours": [9, 17]}}},
        "generation": {"defaults": {"temperature": 1.0}}})");
    Json shown = runJson({"station", "show", (dir / "s.json").string()});
    EXPECT_EQ(shown["station_id"], "s");
    EXPECT_EQ(shown["anchor_order"], Json::array({"a", "b"}));
    EXPECT_EQ(shown["rules"]["b"]["gate_hours"], Json::array({9.0, 17.0}));
    EXPECT_TRUE(shown["rules"]["a"]["gate_hours"].is_null());
    EXPECT_EQ(shown["max_anchors"], 2);

    // Without --vector every declared dimension is 0.5; at noon b's gate is open.
    Json noon = runJson({"station", "eval", (dir / "s.json").string(), "--at", "12:00"});
    // a scores 0 + 1 * 0.5 = 0.5 and b scores its bias of 0.5, so the two share the weight
    // equally.
    EXPECT_DOUBLE_EQ(noon["weights"]["a"].get<double>(), 0.5);
    // The mean of the temperatures by weight, with the default standing in for b, which has no
    // hint: 0.5 * 0.8 + 0.5 * 1.0 = 0.9.
    EXPECT_DOUBLE_EQ(noon["params"]["temperature"].get<double>(), 0.9);
    Json night = runJson({"station", "eval", (dir / "s.json").string(), "--vector", "focus=1", "--at", "23:00:00"});
    // 23:00 lies outside 9 to 17, so b is missing from the weights altogether and is not listed
    // with 0. a scores 0 + 1 * 1 = 1 and takes everything.
    EXPECT_EQ(night["weights"], Json({{"a", 1.0}}));
}

TEST(CommandLine, FailuresPrintTheErrorAndExitOneOrTwoForUsage) {
    TempDir dir;
    writeFile(dir / "x.json", "[]");
    Json error = runJson({"station", "show", (dir / "x.json").string()}, 1);
    EXPECT_EQ(error["error"]["domain"], "StationSpec");
    EXPECT_EQ(error["error"]["code"], 1);
    // "[]" is well-formed JSON but not an object, and it gets the same message as broken text. The
    // message gives the file name without its folder.
    EXPECT_EQ(error["error"]["description"], "Invalid JSON in x.json");

    // x.json holds no usable station, which alone would exit 1. Status 2 in these rows shows that
    // the arguments are judged before the file. The times mark the limits: hours end at 23,
    // minutes and seconds at 59, and a trailing colon, a suffix or an inner space is refused.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"no-such-command"},
             {"station", "eval", (dir / "x.json").string(), "--at", "25:00"},
             {"station", "eval", (dir / "x.json").string(), "--at", "24:00"},
             {"station", "eval", (dir / "x.json").string(), "--at", "23:60"},
             {"station", "eval", (dir / "x.json").string(), "--at", "23:59:60"},
             {"station", "eval", (dir / "x.json").string(), "--at", "12:30x"},
             {"station", "eval", (dir / "x.json").string(), "--at", "12:30:"},
             {"station", "eval", (dir / "x.json").string(), "--at", "12:30:15 pm"},
             {"station", "eval", (dir / "x.json").string(), "--at", "12: 30"},
             {"station", "eval", (dir / "x.json").string(), "--vector", "focus"},
             {"paths", "--bogus", "1"}}) {
        Json usage = runJson(bad, 2);
        EXPECT_TRUE(usage["error"]["description"].is_string());
        EXPECT_EQ(usage["error"]["domain"], "Usage");
    }
}

TEST(CommandLine, VersionAndHelp) {
    auto version = runOrvane({"--version"});
    EXPECT_EQ(version.status, 0);
    // Version and build number are spelled out, so a release that changes either has to change
    // these checks too.
    EXPECT_NE(version.out.find("0.1.2"), std::string::npos);
    EXPECT_NE(version.out.find("29"), std::string::npos);
    auto help = runOrvane({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("station eval"), std::string::npos);
}

TEST(CommandLine, AGroupWordListsItsCommands) {
    struct Case {
        std::string group;
        std::vector<std::string> commands;
    };
    for (const Case& c : std::vector<Case>{{"station", {"station check", "station eval", "station show"}},
                                           {"model", {"model export", "model inspect", "model render"}},
                                           {"update", {"update check"}}}) {
        SCOPED_TRACE(c.group);
        auto help = runOrvane({c.group, "--help"});
        EXPECT_EQ(help.status, 0);
        // A group word alone is wrong usage, unlike the same word with --help, but the message
        // must offer the group's commands and not call the word unknown.
        Json bare = runJson({c.group}, 2);
        EXPECT_EQ(bare["error"]["domain"], "Usage");
        const std::string said = bare["error"]["description"].get<std::string>();
        EXPECT_EQ(said.find("Unknown command"), std::string::npos) << said;
        for (const std::string& command : c.commands) {
            // The space after the name keeps a longer command that begins with the same letters
            // from matching.
            EXPECT_NE(help.out.find("orvane " + command + " "), std::string::npos) << help.out;
            EXPECT_NE(said.find(command), std::string::npos) << said;
        }
    }
    // A word that only begins a command's name is still unknown.
    EXPECT_NE(runJson({"stationx"}, 2)["error"]["description"].get<std::string>().find("Unknown command"),
              std::string::npos);
}
