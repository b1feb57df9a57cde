// Station switching, steering and the snapshot, without a running session.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "EngineFixture.h"

namespace orvane::test {
namespace {

using Weights = NativeAudioEngine::Weights;

// Tests share nothing through this class: GoogleTest constructs it anew for every test, so each
// one gets its own EngineFixture. No test starts a session, so the ramp moves only when a test
// itself calls advanceWeightsAndSnapshot.
class EngineControl : public ::testing::Test {
protected:
    EngineFixture fixture;
};

// Equal sizes plus a lookup of each expected id mean that an extra anchor fails as surely as a
// missing one. The ASSERT lines leave only this helper, so the calling test goes on after a
// mismatch.
void expectWeights(const Weights& actual, const Weights& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [id, w] : expected) {
        // Checked before the lookup below, since at() throws on an absent id and would end the
        // test without naming the anchor.
        ASSERT_TRUE(actual.count(id)) << id;
        EXPECT_NEAR(actual.at(id), w, 1e-12) << id;
    }
}

TEST_F(EngineControl, ConstructionEvaluatesTheStationAtTheNeutralMood) {
    auto engine = fixture.makeEngine("alpha");
    // The target and the current blend are separate values. At construction they start equal, so a
    // new engine has nothing to ramp.
    expectWeights(engine->targetWeights(), {{"a", 0.75}, {"b", 0.25}});
    EngineStatus s = engine->snapshot();
    expectWeights(s.weights, {{"a", 0.75}, {"b", 0.25}});
    EXPECT_EQ(s.nowPlaying, "a 75% \u00b7 b 25%");
    EXPECT_EQ(s.station, "alpha");
    EXPECT_EQ(s.stationName, "Alpha");
    EXPECT_EQ(s.model, "mrt2_small");
    EXPECT_EQ(s.mode, "auto");
    EXPECT_FALSE(s.ready);
    EXPECT_FALSE(s.error);
    EXPECT_EQ(s.volume, 1.0);
    EXPECT_EQ(s.levelingGainDb, 0.0);
    EXPECT_EQ(s.deviceUnderflows, 0);
    EXPECT_EQ(engine->allStations().size(), 5u);
    EXPECT_EQ(fixture.makeEngine("beta", std::make_unique<HoldingSink>(), MoodModelID::base)->snapshot().model,
              "mrt2_base");
}

// Construction is lenient where setStation is strict: an id that cannot be found here yields the
// fallback station, while the same kind of id passed to setStation throws.
TEST_F(EngineControl, UnknownOrUnsafeStationFallsBackToWarmAnalog) {
    for (const char* id : {"nope", "../stations/alpha", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(fixture.makeEngine(id)->snapshot().station, "warm-analog");
    }
}

TEST_F(EngineControl, ABrokenFirstStationGivesWayToTheNextThatLoads) {
    // A comma deleted in beta: gamma, next in the list, plays; beta is named with its place.
    writeFile(fixture.stationsDir() / "beta.json", "{\"station\": {\"id\": \"beta\"}\n  \"anchors\": []}");
    auto engine = fixture.makeEngine("beta");
    const EngineStatus status = engine->snapshot();
    EXPECT_EQ(status.station, "gamma");
    ASSERT_EQ(engine->stationProblems().size(), 1u);
    EXPECT_EQ(engine->stationProblems()[0].file, fixture.stationsDir() / "beta.json");
    ASSERT_EQ(status.stationProblems.size(), 1u);
    EXPECT_EQ(status.stationProblems[0].rfind("beta.json, line 2, column 11: syntax error while parsing object", 0), 0u)
        << status.stationProblems[0];
    std::vector<std::string> listed;
    for (const Station& s : engine->allStations()) listed.push_back(s.id);
    // The broken file drops out of the list, while the others stay in alphabetical order. That
    // order also decides which station follows a broken one.
    EXPECT_EQ(listed, (std::vector<std::string>{"alpha", "gamma", "jazz", "warm-analog"}));

    // The last station broken: the list wraps to the first.
    writeFile(fixture.stationsDir() / "warm-analog.json", "[1,]");
    // beta.json is still broken here, but the search from the end of the list reaches alpha first
    // and stops there.
    EXPECT_EQ(fixture.makeEngine("warm-analog")->snapshot().station, "alpha");
}

// With no station to play, the constructor throws instead of returning a silent engine. The files
// fail for different reasons: one is cut-off JSON, the other parses but has no anchors.
TEST_F(EngineControl, ConstructionFailsWhenNoStationLoads) {
    for (const auto& entry : std::filesystem::directory_iterator(fixture.stationsDir())) std::filesystem::remove(entry);
    writeFile(fixture.stationsDir() / "warm-analog.json", "{");
    writeFile(fixture.stationsDir() / "alpha.json", R"({"anchors": []})");
    try {
        fixture.makeEngine("nope");
        // Reached only if construction succeeds. FAIL returns from the test without throwing, so
        // the handler below cannot mistake it for the expected Error.
        FAIL() << "built an engine without a station";
    } catch (const Error& error) {
        // The unknown id falls back to warm-analog, and the error reports that file although alpha
        // comes first in the list. Column 2 is just past the lone brace, where the input ends.
        EXPECT_EQ(error.description().rfind("warm-analog.json, line 1, column 2: ", 0), 0u) << error.description();
    }
}

// A rescan returns true only when the list or its problems changed. The playing station stays
// listed even when its file no longer parses, so the list and the snapshot agree on what plays.
TEST_F(EngineControl, ARescanListsNewAndFixedFilesAndKeepsThePlayingStationListed) {
    auto engine = fixture.makeEngine("alpha");
    writeFile(fixture.stationsDir() / "delta.json", R"({"anchors": [{"id": "x", "prompt": "piano"}]})");
    writeFile(fixture.stationsDir() / "alpha.json", "{ broken");
    EXPECT_TRUE(engine->rescanStations());
    EXPECT_FALSE(engine->rescanStations());  // nothing new
    std::vector<std::string> listed;
    for (const Station& s : engine->allStations()) listed.push_back(s.id);
    EXPECT_EQ(listed, (std::vector<std::string>{"alpha", "beta", "delta", "gamma", "jazz", "warm-analog"}));
    EXPECT_EQ(engine->snapshot().station, "alpha");
    ASSERT_EQ(engine->snapshot().stationProblems.size(), 1u);
    // Column 3 is the "b" of "broken", after the brace and the space. The station is thus both
    // listed and reported as a problem.
    EXPECT_EQ(engine->snapshot().stationProblems[0].rfind("alpha.json, line 1, column 3", 0), 0u);
}

// A switch keeps the current weight of each anchor that both stations have, so the blend can ramp
// on from there. With no anchor in common there is nothing to ramp from, and the current weights
// jump straight to the new target.
TEST_F(EngineControl, StationSwitchKeepsSharedAnchorsAndJumpsOtherwise) {
    auto engine = fixture.makeEngine("alpha");
    std::uint64_t epoch = engine->conditioningEpoch();

    engine->setStation("beta");
    // b is not in beta and drops out at once, which leaves a sum of 0.75 until the next advance.
    expectWeights(engine->snapshot().weights, {{"a", 0.75}});  // kept, not renormalised
    expectWeights(engine->targetWeights(), {{"a", 0.5}, {"c", 0.5}});
    EXPECT_EQ(engine->snapshot().station, "beta");
    EXPECT_EQ(engine->conditioningEpoch(), epoch + 1);
    auto plan = engine->advanceWeightsAndSnapshot();
    // The advance restores the sum to 1, so what a plan carries is a whole blend even just after a
    // switch.
    EXPECT_NEAR(plan.weights.at("a") + plan.weights.at("c"), 1.0, 1e-12);
    EXPECT_EQ(plan.stationID, "beta");

    engine->setStation("gamma");
    // gamma shares neither a nor c, so d is at full weight before a single advance.
    expectWeights(engine->snapshot().weights, {{"d", 1}});
    expectWeights(engine->targetWeights(), {{"d", 1}});
}

TEST_F(EngineControl, StationsAreSelectedByTheIDTheListShows) {
    // nlohmann reads a braced list of string-keyed pairs as an object, so the one-element anchor
    // list has to be built with json::array to come out as an array.
    nlohmann::json deep = {{"station", {{"id", "deep"}, {"name", "Deep"}}}, {"anchors", nlohmann::json::array({{{"id", "c"}, {"prompt", "pc"}}})}};
    writeFile(fixture.stationsDir() / "deep-water.json", deep.dump());
    // The declared id differs from the file name deep-water.json, so finding it takes a look
    // inside the files. Both ways in, construction and setStation, must do so.
    auto engine = fixture.makeEngine("deep");
    EXPECT_EQ(engine->snapshot().station, "deep");
    engine->setStation("alpha");
    engine->setStation("deep");
    EXPECT_EQ(engine->snapshot().stationName, "Deep");
    // A station without rules still gets a full blend: its single anchor takes all the weight.
    expectWeights(engine->targetWeights(), {{"c", 1}});
}

// A switch that fails must throw before it changes the engine, whether the file is absent, does
// not parse, or the id contains path parts.
TEST_F(EngineControl, StationSwitchErrorsLeaveTheEngineUnchanged) {
    auto engine = fixture.makeEngine("alpha");
    writeFile(fixture.stationsDir() / "broken.json", "{ not json");
    for (const char* id : {"missing", "broken", "../alpha", "a/b"}) {
        SCOPED_TRACE(id);
        EXPECT_THROW(engine->setStation(id), Error);
        EXPECT_EQ(engine->snapshot().station, "alpha");
    }
    // The loop above has already shown that this id throws, so only the message is checked here.
    try {
        engine->setStation("../alpha");
    } catch (const Error& e) {
        EXPECT_NE(e.description().find("No such station"), std::string::npos);
    }
}

TEST_F(EngineControl, StationParametersReplaceThePreviousStation) {
    fixture.writeStation("slow", {"a"}, R"({"defaults": {"drift_period_seconds": 0, "temperature": 0.7},
                                           "ramp_seconds": 5})");
    auto engine = fixture.makeEngine("slow");
    auto plan = engine->advanceWeightsAndSnapshot();
    EXPECT_EQ(plan.driftPeriodSeconds, 0);
    EXPECT_EQ(plan.params.at("temperature"), 0.7);
    EXPECT_EQ(plan.params.at("cfg_drums"), 4);  // engine default under the station's
    engine->setStation("beta");
    plan = engine->advanceWeightsAndSnapshot();
    EXPECT_EQ(plan.driftPeriodSeconds, 180);
    // The key is gone, not merely reset: parameters are built afresh for each station, not merged
    // over those of the last one.
    EXPECT_EQ(plan.params.count("temperature"), 0u);
}

TEST_F(EngineControl, RampStepsTowardTheTargetOncePerCall) {
    fixture.writeStation("one", {"a"});
    auto engine = fixture.makeEngine("one");
    engine->setManualWeights({{"a", 0}, {"zz", 1}});  // nothing valid: target stays
    expectWeights(engine->targetWeights(), {{"a", 1}});
    engine->setStation("beta");  // current {a: 1}, target {a: .5, c: .5}
    auto plan = engine->advanceWeightsAndSnapshot();
    // One call moves 0.02 of the weight from a to c, out of the 0.5 that has to move. Both shift
    // by the same amount, so the sum stays 1.
    EXPECT_NEAR(plan.weights.at("a"), 0.98, 1e-12);
    EXPECT_NEAR(plan.weights.at("c"), 0.02, 1e-12);
}

TEST_F(EngineControl, ReloadReadsTheCurrentStationsOwnFile) {
    // A file whose declared id is not its file name: its edits must reload from that file,
    // not from the file the id would name (another station, or none at all).
    for (const char* declaredID : {"gamma", "../elsewhere"}) {
        SCOPED_TRACE(declaredID);
        std::filesystem::path file = fixture.stationsDir() / "copy.json";
        // Every anchor gets the same bias, so n anchors weigh 1/n each and the targets show which
        // version of the file was loaded.
        auto writeCopy = [&](const std::vector<std::string>& anchors) {
            nlohmann::json list = nlohmann::json::array();
            nlohmann::json rules = nlohmann::json::object();
            for (const std::string& a : anchors) {
                list.push_back({{"id", a}, {"prompt", "p" + a}});
                rules[a] = {{"bias", 1}};
            }
            writeFile(file, nlohmann::json{{"station", {{"id", declaredID}}}, {"anchors", list}, {"rules", rules}}.dump());
        };
        writeCopy({"a"});
        // Here the file name selects the station, although the id declared inside is different.
        // The snapshot then shows the declared id, even one that looks like a path.
        auto engine = fixture.makeEngine("copy");
        ASSERT_EQ(engine->snapshot().station, declaredID);

        auto before = std::filesystem::last_write_time(file);
        writeCopy({"a", "b"});
        // Reloading depends on the modification time. Both writes could fall within one clock
        // tick, so the time is pushed on by two seconds to make the change visible.
        std::filesystem::last_write_time(file, before + std::chrono::seconds(2));
        engine->checkStationFileReload();
        EXPECT_EQ(engine->currentSpec().anchorOrder, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(engine->currentSpec().path, file);
        // A reload also recomputes the target: a falls from 1 to 0.5 to make room for b.
        expectWeights(engine->targetWeights(), {{"a", 0.5}, {"b", 0.5}});
    }
}

// The station file replaced by a FIFO (or a FIFO beside it in the folder): the reload and
// the station list never wait on it, and the station stays as it was.
TEST_F(EngineControl, AFifoInPlaceOfTheStationFileNeverBlocksTheReload) {
    auto engine = fixture.makeEngine("beta");
    const std::filesystem::path file = engine->currentSpec().path;
    const auto anchors = engine->currentSpec().anchorOrder;
    std::filesystem::remove(file);
    // Opening a FIFO for reading blocks until some process opens it for writing, and none does
    // here. A regression therefore shows up as a hang rather than a failed check.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((fixture.stationsDir() / "pipe.json").c_str(), 0600), 0);
    engine->checkStationFileReload();  // a read of the FIFO would wait here for a writer forever
    EXPECT_EQ(engine->currentSpec().anchorOrder, anchors);
    EXPECT_THROW(engine->setStation("pipe"), Error);
    for (const Station& s : StationSpec::listStations(fixture.stationsDir())) EXPECT_NE(s.id, "pipe");
}

// A refused file is not read again until it changes: neither a 500 MB sparse file in place
// of the playing station (once read whole every 1.5 s) nor one with too many anchors.
TEST_F(EngineControl, ARefusedStationFileIsNotReadAgainUntilItChanges) {
    std::string manyAnchors = R"({"anchors":[)";
    for (int i = 0; i < 300; ++i) manyAnchors += std::string(i ? "," : "") + R"({"id":"x)" + std::to_string(i) + R"(","prompt":"p"})";
    manyAnchors += "]}";
    const std::string edited = R"({"anchors":[{"id":"z","prompt":"soft piano"}],"rules":{"z":{"bias":1}}})";
    const std::filesystem::path beta = fixture.stationsDir() / "beta.json";
    const std::string original = readFile(beta);
    for (const std::string& hostile : {std::string("sparse"), manyAnchors}) {
        SCOPED_TRACE(hostile.substr(0, 20));
        // The previous round leaves the edited station in the file, so the original is put back
        // before a new engine loads it.
        writeFile(beta, original);
        auto engine = fixture.makeEngine("beta");
        ASSERT_NE(engine->currentSpec().anchorOrder, std::vector<std::string>{"z"});
        const std::filesystem::path file = engine->currentSpec().path;
        const auto anchors = engine->currentSpec().anchorOrder;
        // A fixed time that is later than the loaded file's: the engine sees one change now, and
        // the same stamp can be set again on other contents below.
        const auto refusedAt = std::filesystem::last_write_time(file) + std::chrono::seconds(2);
        if (hostile == "sparse") {
            writeFile(file, "");
            // Growing an empty file sets its length without writing data, so the test is quick and
            // takes almost no disk space.
            std::filesystem::resize_file(file, 500'000'000);
        } else {
            writeFile(file, hostile);
        }
        std::filesystem::last_write_time(file, refusedAt);
        engine->checkStationFileReload();
        EXPECT_EQ(engine->currentSpec().anchorOrder, anchors);

        // Loadable contents under the refused file's time stamp: not read again.
        writeFile(file, edited);
        std::filesystem::last_write_time(file, refusedAt);
        engine->checkStationFileReload();
        // Unchanged anchors after a valid edit prove that the engine remembers the time stamp of a
        // refused file, not just that of the last file it loaded.
        EXPECT_EQ(engine->currentSpec().anchorOrder, anchors);

        // A later edit is read at once.
        std::filesystem::last_write_time(file, refusedAt + std::chrono::seconds(2));
        engine->checkStationFileReload();
        EXPECT_EQ(engine->currentSpec().anchorOrder, std::vector<std::string>{"z"});
    }
}

TEST_F(EngineControl, SetVectorFollowsTheModeAndBumpsTheEpoch) {
    auto engine = fixture.makeEngine("alpha");
    std::uint64_t epoch = engine->conditioningEpoch();
    engine->setVector({{"focus", 0.75}, {"energy", 0.2}});  // a 1.0, b 0.25
    // The raw weights 1.0 and 0.25 sum to 1.25, so dividing by that gives 0.8 and 0.2.
    expectWeights(engine->targetWeights(), {{"a", 0.8}, {"b", 0.2}});
    EXPECT_EQ(engine->conditioningEpoch(), epoch + 1);

    engine->setMode("manual");
    engine->setVector({{"focus", 0}});
    expectWeights(engine->targetWeights(), {{"a", 0.8}, {"b", 0.2}});
    // Neither the change of mode nor the mood set in manual mode counts as new conditioning, so
    // the epoch still stands one above its start.
    EXPECT_EQ(engine->conditioningEpoch(), epoch + 1);
}

// Weights of 0.001 or less are dropped, unknown ids are left out and the rest is normalised. The
// epoch moves only if a known anchor remains, since otherwise the target stays as it was.
TEST_F(EngineControl, ManualWeights) {
    struct Case {
        const char* name;
        Weights input;
        Weights target;
        bool epochBumped;
    } cases[] = {
        {"both dropped", {{"a", 0.001}, {"b", 0.001}}, {{"a", 0.75}, {"b", 0.25}}, false},
        {"unknown id left out", {{"a", 2}, {"x", 2}}, {{"a", 1}}, true},
        {"only unknown ids", {{"x", 1}, {"y", 3}}, {{"a", 0.75}, {"b", 0.25}}, false},
        {"normalised", {{"a", 1}, {"b", 3}}, {{"a", 0.25}, {"b", 0.75}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = fixture.makeEngine("alpha");
        std::uint64_t epoch = engine->conditioningEpoch();
        engine->setManualWeights(c.input);
        expectWeights(engine->targetWeights(), c.target);
        EXPECT_EQ(engine->conditioningEpoch(), epoch + (c.epochBumped ? 1 : 0));
        // One entry is enough to decide, because in each case both weights lie on the same side of
        // the floor. Unknown ids above it still switch the mode to manual, although the target
        // does not change.
        bool anyKept = c.input.begin()->second > 0.001;
        EXPECT_EQ(engine->mode(), anyKept ? "manual" : "auto");
    }
}

// Whatever a caller sends, the blend keeps finite weights that sum to 1: each weight counts
// within 0…maxManualWeight, so no sum overflows (1e308 for every anchor once made every
// target NaN and, a ramp later, left the engine with no weights at all).
TEST_F(EngineControl, NoManualWeightsLeaveTheBlendEmptyOrNotANumber) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double huge = std::numeric_limits<double>::max();
    // Finite weights above the cap of 1000 are cut to it, so 1e308 against 1 gives 1000/1001.
    // Infinite, NaN and negative weights are dropped instead, and the call is refused when nothing
    // is left.
    struct Case {
        const char* name;
        Weights input;
        bool accepted;
        Weights target;  // when accepted
    } cases[] = {
        {"1e308 each", {{"a", 1e308}, {"b", 1e308}}, true, {{"a", 0.5}, {"b", 0.5}}},
        {"the largest double each", {{"a", huge}, {"b", huge}}, true, {{"a", 0.5}, {"b", 0.5}}},
        {"one huge, one within range", {{"a", 1e308}, {"b", 1000}}, true, {{"a", 0.5}, {"b", 0.5}}},
        {"huge against small", {{"a", 1e308}, {"b", 1}}, true, {{"a", 1000.0 / 1001}, {"b", 1.0 / 1001}}},
        {"infinity", {{"a", inf}, {"b", 1}}, true, {{"b", 1}}},
        {"infinity each", {{"a", inf}, {"b", inf}}, false, {}},
        {"not a number", {{"a", nan}, {"b", 3}}, true, {{"b", 1}}},
        {"not a number each", {{"a", nan}, {"b", nan}}, false, {}},
        {"negative", {{"a", -5}, {"b", 2}}, true, {{"b", 1}}},
        {"negative infinity each", {{"a", -inf}, {"b", -inf}}, false, {}},
        {"below the floor", {{"a", 1e-300}, {"b", 1e-300}}, false, {}},
        {"empty", {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = fixture.makeEngine("alpha");
        EXPECT_EQ(engine->setManualWeights(c.input), c.accepted);
        // A refused call leaves the station's own neutral target in place.
        const Weights expected = c.accepted ? c.target : Weights{{"a", 0.75}, {"b", 0.25}};
        expectWeights(engine->targetWeights(), expected);
        // The ramp towards them keeps a blend too, all the way.
        for (int step = 0; step < 200; ++step) {
            const auto plan = engine->advanceWeightsAndSnapshot();
            // An ASSERT, so that a broken ramp stops at its first bad step instead of repeating
            // the failure up to 200 times.
            ASSERT_FALSE(plan.weights.empty()) << "step " << step;
            double sum = 0;
            for (const auto& [id, w] : plan.weights) {
                ASSERT_TRUE(std::isfinite(w)) << id << " at step " << step;
                sum += w;
            }
            EXPECT_NEAR(sum, 1.0, 1e-9) << "step " << step;
        }
    }
}

TEST_F(EngineControl, ManualWeightsBlendTheAnchorHintsIntoTheParameters) {
    writeFile(fixture.stationsDir() / "hinted.json", R"({
        "anchors": [{"id": "a", "prompt": "pa", "config_hints": {"temperature": 0.5}}, {"id": "b", "prompt": "pb"}],
        "rules": {"a": {"bias": 1}, "b": {"bias": 1}},
        "generation": {"defaults": {"temperature": 1.0, "top_k": 30}}})");
    auto engine = fixture.makeEngine("hinted");
    engine->setManualWeights({{"a", 0.5}, {"b", 0.5}});
    // a hints 0.5 and b, which has no hint, counts with the station default of 1.0: 0.5 * 0.5 +
    // 0.5 * 1.0 = 0.75. top_k has no hints, so its default stays.
    EXPECT_NEAR(engine->params().at("temperature"), 0.75, 1e-12);
    EXPECT_EQ(engine->params().at("top_k"), 30);
}

TEST_F(EngineControl, FreshenHarmonyJumpsTheDriftAndRefreshesTokens) {
    auto engine = fixture.makeEngine("alpha");
    std::uint64_t epoch = engine->conditioningEpoch();
    engine->freshenHarmony();
    engine->freshenHarmony();
    engine->freshenHarmony();
    // Each call adds 0.33 to a phase that starts at 0 and wraps at 1. Three calls give 0.99, and
    // the fourth reaches 1.32, which wraps to 0.32.
    EXPECT_NEAR(engine->driftPhase(), std::fmod(0.99, 1.0), 1e-12);
    engine->freshenHarmony();
    EXPECT_NEAR(engine->driftPhase(), 0.32, 1e-12);
    // All four calls raise the epoch, including the one that wraps the phase.
    EXPECT_EQ(engine->conditioningEpoch(), epoch + 4);
}

TEST_F(EngineControl, HarmonyTextIsFreeWhileTheGuideIsOff) {
    auto engine = fixture.makeEngine("alpha");
    // With the guide on but no harmony to report, the text is empty. "Free" is kept for a guide
    // that is switched off.
    EXPECT_EQ(engine->harmonyText(), "");
    engine->setHarmonicGuideEnabled(false);
    EXPECT_EQ(engine->harmonyText(), "Free");
    EXPECT_FALSE(engine->harmonySummary().has_value());
    EXPECT_FALSE(engine->harmonicGuideEnabled());
    // The seconds are rounded to one decimal, so 2.44 reads as 2.4s.
    EXPECT_EQ((NativeAudioEngine::HarmonySummary{"D dorian", 2.44}.text()), "D dorian \u00b7 2.4s");
}

}  // namespace
}  // namespace orvane::test
