// The worker and the session loop, driven by the probe kernel.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "EngineFixture.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new instance for each test, so stations, models and engines come from a
// fresh fixture. The probe behind the fake kernel is one shared object, and its frames, step count
// and kernel count would leak from one test into the next.
class EngineSession : public ::testing::Test {
protected:
    // Runs before the test body, so a step count or a first frame read later belongs to engines
    // started in this test. A test that loops over several engines and reads such values has to
    // reset the probe itself.
    void SetUp() override { EngineProbe::shared().reset(); }

    // The tests use this counter as their clock. One chunk is 25 model frames and one second of
    // audio, so 10 chunks mean 250 frames after warm-up and 10 s in the ring.
    static std::uint64_t chunks(const NativeAudioEngine& engine) { return engine.generationStats().chunks; }

    EngineFixture fixture;
};

// Ten one-second chunks fill the ring, after which the session has to wait for room. Nothing here
// drains the ring, so the count must stand still at exactly 10.
TEST_F(EngineSession, FillsTheRingToTenSecondsAndIdles) {
    auto engine = fixture.makeEngine("alpha");
    ProbeModel model = fixture.probe();
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    ASSERT_TRUE(waitUntil([&] { return chunks(*engine) >= 10; }));
    // Reaching 10 only shows that the ring was filled. An eleventh chunk would turn up during this
    // wait if the loop went on generating.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(chunks(*engine), 10u);
    EngineStatus s = engine->snapshot();
    EXPECT_TRUE(s.ready);
    EXPECT_FALSE(s.error);
    EXPECT_DOUBLE_EQ(s.bufferedSeconds, 10.0);
    EXPECT_GT(s.lastChunkMs, 0.0);
    EXPECT_EQ(s.underrunFrames, 0);
    // One ramp step and one drift advance (1/180) per generated second.
    EXPECT_NEAR(engine->driftPhase(), 10.0 / 180.0, 1e-12);
    EXPECT_NE(engine->harmonyText().find(" \u00b7 "), std::string::npos);
    // The summary as fields, and the text made from them.
    const auto harmony = engine->harmonySummary();
    ASSERT_TRUE(harmony.has_value());
    EXPECT_NE(harmony->key.find(' '), std::string::npos) << harmony->key;  // "C major"
    EXPECT_GT(harmony->chordSeconds, 0.0);
    EXPECT_EQ(engine->harmonyText(), harmony->text());
    // The ring is full, so no chunk is generated between these calls. Switching the guide off
    // drops the summary at once, and switching it on again cannot bring the old one back: the text
    // reads "Free" until new harmony is generated.
    engine->setHarmonicGuideEnabled(false);
    EXPECT_FALSE(engine->harmonySummary().has_value());
    engine->setHarmonicGuideEnabled(true);
    EXPECT_FALSE(engine->harmonySummary().has_value());  // until the next one
    EXPECT_EQ(engine->harmonyText(), "Free");
}

// With a period of 180 s each chunk moves the phase by 1/180. A period of 0 has no such step, so
// it has to mean standing still, and the comparison is exact because even a tiny advance would be
// wrong.
TEST_F(EngineSession, DriftPeriodZeroNeverAdvances) {
    fixture.writeStation("still", {"a"}, R"({"defaults": {"drift_period_seconds": 0}})");
    auto engine = fixture.makeEngine("still");
    ProbeModel model = fixture.probe();
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    ASSERT_TRUE(waitUntil([&] { return chunks(*engine) >= 3; }));
    EXPECT_EQ(engine->driftPhase(), 0.0);
}

// Follows station parameters through model adjustment, guide and token layout to the frame the
// kernel receives. With the guide on, style guidance is held to 3.8 and note guidance raised to at
// least 1.5, so cfg_notes 2 stays 2. With it off, style is 4.7 for small and 4.4 for base, and
// notes are 0 in these rows.
TEST_F(EngineSession, SendsTheSamplingSettingsAndGuidance) {
    struct Case {
        const char* name;
        MoodModelID model;
        const char* generation;
        bool guide;
        float temperature;
        std::int32_t topK;
        float style, notes, drums;
        // Twelve style slots less the masked tail. The default tail of 6 leaves 6, a tail of 7.5
        // rounds to 8 and leaves 4, and 7.4 rounds to 7 and leaves 5.
        int styleSlots;  // style slots that carry a token
        // The value expected in slot 140: 7 once drumless reaches 0.5, otherwise 6, the same value
        // that masked style slots carry.
        std::int32_t drumSlot;
    } cases[] = {
        {"small, guide", MoodModelID::small, "{}", true, 0.90f, 24, 3.8f, 1.5f, 4.0f, 6, 6},
        {"small, no guide", MoodModelID::small, "{}", false, 0.90f, 24, 4.7f, 0.0f, 4.0f, 6, 6},
        {"base, strong notes", MoodModelID::base, R"({"defaults": {"cfg_notes": 2, "cfg_drums": 3}})", true, 0.94f,
         26, 3.8f, 2.0f, 3.0f, 6, 6},
        {"tail 7.5, drumless .5", MoodModelID::base,
         R"({"defaults": {"musiccoca_masked_tail_levels": 7.5, "drumless": 0.5}})", false, 0.94f, 26, 4.4f, 0.0f,
         4.0f, 4, 7},
        {"tail 7.4, drumless .49", MoodModelID::base,
         R"({"defaults": {"musiccoca_masked_tail_levels": 7.4, "drumless": 0.49}})", false, 0.94f, 26, 4.4f, 0.0f,
         4.0f, 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has run only once for all the cases. Without this reset, firstFrame() could still
        // return the frame of the case before.
        EngineProbe::shared().reset();
        fixture.writeStation("jazz", {"j"}, c.generation);
        auto engine = fixture.makeEngine("jazz", std::make_unique<HoldingSink>(), c.model);
        engine->setHarmonicGuideEnabled(c.guide);
        ProbeModel model = fixture.probe();
        engine->start(c.model, model.mlxfn, model.state);
        ASSERT_TRUE(waitUntil([&] { return chunks(*engine) >= 1; }));
        engine->stop();

        // The session's first frame: no cadence or pivot lowers the guide's strength yet.
        EngineProbe::Frame f = EngineProbe::shared().firstFrame();
        EXPECT_FLOAT_EQ(f.temperature, c.temperature);
        EXPECT_EQ(f.topK, c.topK);
        EXPECT_FLOAT_EQ(f.cfgMusiccoca, c.style);
        EXPECT_FLOAT_EQ(f.cfgDrums, c.drums);
        EXPECT_FLOAT_EQ(f.cfgNotes, c.notes);
        // Style: code of anchor j at level 0 (sent + 7), zero codes after, masked tail stays 6.
        EXPECT_EQ(f.tokens[0], EngineFixture::codeOf("j") + 7);
        // Slot 0 carries the anchor's code and was checked above. For a tail of 8 the slots 1 to 3
        // hold 7, which is code 0 plus 7, and the slots 4 to 11 hold the mask value 6.
        for (int i = 1; i < 12; ++i) EXPECT_EQ(f.tokens[i], i < c.styleSlots ? 7 : 6) << "slot " << i;
        bool anyPitch = false;
        // Slots 12 to 139 hold the notes. A single value other than 6 shows that the guide is
        // conditioning the model, and without the guide all 128 must stay masked.
        for (int i = 12; i < 140; ++i) anyPitch |= f.tokens[i] != 6;
        EXPECT_EQ(anyPitch, c.guide);
        EXPECT_EQ(f.tokens[140], c.drumSlot);
    }
}

// Style tokens are otherwise renewed every fourth chunk, so the third chunk is one that would
// reuse the old ones. A ramp of 0 s lets the new weight count in full at once instead of being
// blended in over several chunks.
TEST_F(EngineSession, AControlChangeRefreshesTheStyleTokensOnTheNextChunk) {
    fixture.writeStation("alpha", {"a", "b"}, R"({"ramp_seconds": 0})");
    auto engine = fixture.makeEngine("alpha");
    ProbeModel model = fixture.probe();
    // Holds the session after two chunks, so that the weight change surely falls between the
    // second and the third. Without the limit the worker could already be past the third chunk
    // when the weights are set.
    engine->setGenerationLimit(2);
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    ASSERT_TRUE(waitUntil([&] { return chunks(*engine) == 2; }));
    EXPECT_EQ(EngineProbe::shared().lastFrame().tokens[0], EngineFixture::codeOf("a") + 7);  // a ties b, lower code

    // The third chunk would keep the tokens of the first; the epoch change refreshes them.
    engine->setManualWeights({{"b", 1}});
    engine->setGenerationLimit(3);
    ASSERT_TRUE(waitUntil([&] { return chunks(*engine) == 3; }));
    EXPECT_EQ(EngineProbe::shared().lastFrame().tokens[0], EngineFixture::codeOf("b") + 7);
}

TEST_F(EngineSession, StyleTokensFollowTheDriftEveryFourthChunk) {
    // Anchor a crosses from its first variant (code of a) to its second (code 7) and back
    // over 8 s. Refreshed every fourth chunk, the tokens hold each value for four chunks,
    // although chunks 3 and 7 already lie nearer the other variant.
    fixture.writeStation("alpha", {"a"}, R"({"defaults": {"drift_period_seconds": 8}})");
    auto engine = fixture.makeEngine("alpha");
    ProbeModel model = fixture.probe();
    // Chunks 0, 4 and 8 are the ones that refresh the tokens. Nine chunks therefore cover one full
    // period and end on the refresh that returns to the first variant, with no later frames to
    // upset the counting from the end.
    engine->setGenerationLimit(9);
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    ASSERT_TRUE(waitUntil([&] { return chunks(*engine) == 9; }));
    engine->stop();

    std::vector<std::int32_t> codes = EngineProbe::shared().styleCodes();
    ASSERT_GE(codes.size(), 9u * 25u);
    // The kernel receives codes with 7 added, so the second variant's code 7 arrives as 14.
    const std::int32_t first = EngineFixture::codeOf("a") + 7, second = 7 + 7;
    const std::int32_t expected[9] = {first, first, first, first, second, second, second, second, first};
    for (std::size_t c = 0; c < 9; ++c) {
        // Counted back from the end, so that frames recorded ahead of the nine chunks do not
        // matter. With 225 codes chunk 0 starts at 0 and chunk 8 at 200; with 5 more in front they
        // start at 5 and 205.
        std::size_t frame = codes.size() - (9 - c) * 25;
        EXPECT_EQ(codes[frame], expected[c]) << "chunk " << c;
        // The last of the chunk's 25 frames. Together with the first it shows that the tokens do
        // not change inside a chunk.
        EXPECT_EQ(codes[frame + 24], expected[c]) << "chunk " << c;
    }
}

// A failure at step 1 falls into the warm-up, which belongs to loading. It must therefore be
// reported as a load error and not as "Generation failed", which is what a failure at step 8
// gives.
TEST_F(EngineSession, ModelFailingItsWarmUpNeverLoads) {
    auto engine = fixture.makeEngine("alpha");
    ProbeModel model = fixture.probe({{"fail_at", "1"}});  // warm-up runs the counter 0…4
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    ASSERT_TRUE(waitUntil([&] { return engine->snapshot().error.has_value(); }));
    // rfind with position 0 can match only at the start of the text, so this is a prefix test.
    // What follows the prefix is left open.
    EXPECT_EQ(engine->snapshot().error->rfind("Failed to load MLX model: ", 0), 0u);
}

// The second start comes without a stop, while the first session is still generating. The new job
// must replace the old one completely: one live kernel, the new model's name in the status, and a
// loading line and a first-chunk line of its own in the log.
TEST_F(EngineSession, SecondStartWhileGeneratingRunsTheNewJob) {
    auto engine = fixture.makeEngine("alpha");
    // At 2 ms a step a chunk takes at least 50 ms, so filling the ring would take half a second or
    // more. That leaves the first session busy when the second start arrives.
    ProbeModel first = fixture.probe({{"step_ms", "2"}}, "first");
    ProbeModel second = fixture.probe({}, "second");
    // Capturing begins before the start, because the worker writes its loading line on its own
    // thread and could do so before a later capture was in place.
    testing::internal::CaptureStderr();
    engine->start(MoodModelID::small, first.mlxfn, first.state);
    ASSERT_TRUE(waitUntil([&] { return chunks(*engine) >= 1; }));
    engine->start(MoodModelID::base, second.mlxfn, second.state);
    ASSERT_TRUE(waitUntil([&] { return chunks(*engine) >= 10; }));
    std::this_thread::sleep_for(100ms);
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(EngineProbe::shared().liveKernels(), 1);
    EXPECT_EQ(engine->snapshot().model, "mrt2_base");
    EXPECT_NE(log.find("[Orvane] loading first.mlxfn...\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[Orvane] loading second.mlxfn...\n"), std::string::npos) << log;
    EXPECT_NE(log.find("s (second.mlxfn)\n"), std::string::npos) << log;
    std::size_t firstChunk = log.find("[Orvane] first 1.0s chunk generated in ");
    ASSERT_NE(firstChunk, std::string::npos) << log;
    // The search resumes one character after the first match, so one line cannot satisfy both
    // checks. Each session has to report its own first chunk.
    EXPECT_NE(log.find("[Orvane] first 1.0s chunk generated in ", firstChunk + 1), std::string::npos) << log;
    EXPECT_NE(log.find(" ms (buffer 1.0s)\n"), std::string::npos) << log;
}

// The name has 249 characters and the extension 6, which makes 255. A log line built in too small
// a buffer would lose its end, so the checks include the text that follows the name.
TEST_F(EngineSession, LogLinesCarryTheWholeModelFileName) {
    const std::string name(249, 'm');  // with ".mlxfn" the longest file name allowed
    auto engine = fixture.makeEngine("alpha");
    ProbeModel model = fixture.probe();
    std::filesystem::path renamed = model.mlxfn.parent_path() / (name + ".mlxfn");
    std::filesystem::rename(model.mlxfn, renamed);
    model.mlxfn = renamed;
    testing::internal::CaptureStderr();
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    // The result is kept and asserted only after the capture has ended. A failing ASSERT returns
    // from the test at once and would leave standard error captured.
    bool generated = waitUntil([&] { return chunks(*engine) >= 1; });
    engine->stop();
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(generated);
    EXPECT_NE(log.find("[Orvane] loading " + name + ".mlxfn...\n"), std::string::npos) << log;
    EXPECT_NE(log.find("s (" + name + ".mlxfn)\n"), std::string::npos) << log;
}

// At 30 ms a step a chunk takes 750 ms, which leaves ample time to stop inside it. Ready drops as
// soon as stop() returns, while the worker may still need a moment, hence the separate wait for
// the session's end.
TEST_F(EngineSession, StopMidChunkDiscardsThePartialChunk) {
    auto engine = fixture.makeEngine("alpha");
    ProbeModel model = fixture.probe({{"step_ms", "30"}});
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    // Warm-up takes 5 steps; stop five frames into the first chunk.
    ASSERT_TRUE(waitUntil([] { return EngineProbe::shared().steps() >= 10; }));
    engine->stop();
    EXPECT_FALSE(engine->snapshot().ready);
    ASSERT_TRUE(engine->waitUntilStopped(20s));
    EXPECT_FALSE(engine->isSessionActive());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(chunks(*engine), 0u);
    EXPECT_EQ(engine->output().ring().filled(), 0);
    // Warm-up and one whole chunk would make 30 steps. Fewer means that the session left the chunk
    // early instead of finishing it and throwing it away afterwards.
    EXPECT_LT(EngineProbe::shared().steps(), 5u + 25u);
    EXPECT_EQ(EngineProbe::shared().liveKernels(), 0);
    EXPECT_FALSE(engine->snapshot().ready);
}

// The hardest moment for a stop: the last frame is already being computed, so no further frame
// follows at which the request could be noticed. The chunk then exists in full and still must not
// reach the ring or the count.
TEST_F(EngineSession, StopDuringTheLastFrameDiscardsTheChunk) {
    auto engine = fixture.makeEngine("alpha");
    // Frames count from 0, so 24 is the chunk's 25th and last. Warm-up runs only 0 to 4 and does
    // not stall. The 300 ms give stop() time to arrive while that frame is under way.
    ProbeModel model = fixture.probe({{"stall_at", "24"}, {"stall_ms", "300"}});
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    // Warm-up takes 5 steps; once 24 frames of the first chunk are done, the last one stalls.
    ASSERT_TRUE(waitUntil([] { return EngineProbe::shared().steps() >= 5 + 24; }));
    engine->stop();
    ASSERT_TRUE(engine->waitUntilStopped(20s));
    EXPECT_FALSE(engine->isSessionActive());
    EXPECT_EQ(chunks(*engine), 0u);
    EXPECT_EQ(engine->output().ring().filled(), 0);
    EXPECT_EQ(engine->snapshot().bufferedSeconds, 0.0);
}

// At 3 ms a step a chunk takes at least 75 ms. The pause begins soon after the second chunk, well
// before the tenth would fill the ring, so a count that stands still comes from the pause and not
// from a lack of room.
TEST_F(EngineSession, PauseIdlesAndKeepsTheLastChunkTime) {
    auto engine = fixture.makeEngine("alpha");
    ProbeModel model = fixture.probe({{"step_ms", "3"}});
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    ASSERT_TRUE(waitUntil([&] { return chunks(*engine) >= 2; }));
    engine->setPaused(true);
    std::this_thread::sleep_for(300ms);  // lets a chunk in flight finish
    std::uint64_t pausedChunks = chunks(*engine);
    EngineStatus before = engine->snapshot();
    std::this_thread::sleep_for(400ms);
    EngineStatus after = engine->snapshot();
    EXPECT_TRUE(after.paused);
    EXPECT_EQ(chunks(*engine), pausedChunks);
    EXPECT_EQ(after.lastChunkMs, before.lastChunkMs);
    EXPECT_GT(after.lastChunkMs, 0.0);
    // The buffered time must not shrink either: a paused output takes nothing from the ring, so
    // playing can resume from the same place.
    EXPECT_EQ(after.bufferedSeconds, before.bufferedSeconds);
    EXPECT_TRUE(engine->output().isPaused());

    engine->setPaused(false);
    EXPECT_TRUE(waitUntil([&] { return chunks(*engine) > pausedChunks; }));
}

TEST_F(EngineSession, TouchedStationFileReloadsAndABrokenEditKeepsTheStation) {
    auto engine = fixture.makeEngine("gamma");
    ProbeModel model = fixture.probe();
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    ASSERT_TRUE(waitUntil([&] { return engine->snapshot().ready; }));

    // Sets the file time explicitly, counted from the time before the write. Two writes in quick
    // succession can get the same time stamp from the file system, and a reload that looks at the
    // time would then miss the edit.
    auto touch = [&](const std::string& contents, int secondsLater) {
        std::filesystem::path file = fixture.stationsDir() / "gamma.json";
        auto before = std::filesystem::last_write_time(file);
        writeFile(file, contents);
        std::filesystem::last_write_time(file, before + std::chrono::seconds(secondsLater));
    };
    // Borrows the fixture's writer to get a valid station with anchors d and e, then takes the
    // text and deletes the file. The result goes into gamma.json, where its name must read "gamma"
    // as well; the 8 characters replaced include the quotes.
    fixture.writeStation("edited", {"d", "e"});
    std::string edited = readFile(fixture.stationsDir() / "edited.json");
    std::filesystem::remove(fixture.stationsDir() / "edited.json");
    edited.replace(edited.find("\"edited\""), 8, "\"gamma\"");
    touch(edited, 2);
    ASSERT_TRUE(waitUntil([&] { return engine->targetWeights().size() == 2; }, 10s));
    EXPECT_EQ(engine->currentSpec().anchorOrder, (std::vector<std::string>{"d", "e"}));

    // The file is newer again, so it is read again, but it does not parse. The station loaded last
    // has to stay in use and the session has to go on.
    touch("{ broken", 4);
    std::this_thread::sleep_for(3500ms);  // two reload checks
    EXPECT_EQ(engine->currentSpec().anchorOrder, (std::vector<std::string>{"d", "e"}));
    EXPECT_EQ(engine->snapshot().station, "gamma");
    EXPECT_TRUE(engine->isSessionActive());
}

// Each row breaks another stage, from opening the output to a frame in the middle of generation.
// The error must appear in the status, the session must end by itself, and no kernel may be left
// alive.
TEST_F(EngineSession, FailuresLandInTheStatusAndOnStandardError) {
    struct Case {
        const char* name;
        // A factory and not a finished engine, so that each engine is built on its turn in the
        // loop and is gone before the next row starts.
        std::function<std::unique_ptr<NativeAudioEngine>()> engine;
        std::map<std::string, std::string> settings;
        bool missingModel;
        std::string status;  // prefix of the status error
        std::string log;     // expected line prefix on standard error ("" for none)
        // Whether the status still says ready after the failure. Step 60 lies in the third chunk,
        // frames 50 to 74, so audio was already there; the other rows fail before the first chunk
        // is complete.
        bool ready;
    };
    std::vector<Case> cases = {
        {"audio output", [&] { return fixture.makeEngine("alpha", std::make_unique<FailingSink>()); }, {}, false,
         "Audio output error: no device", "", false},
        {"assets",
         [&] {
             return std::make_unique<NativeAudioEngine>(fixture.stationsDir(), fixture.root() / "missing.f16",
                                                        fixture.embeddingsURL(), "alpha", MoodModelID::small,
                                                        std::make_unique<HoldingSink>());
         },
         {}, false, "Failed to load audio assets: ", "[Orvane] Failed to load audio assets: ", false},
        {"model", [&] { return fixture.makeEngine("alpha"); }, {}, true, "Failed to load MLX model: ",
         "[Orvane] Failed to load MLX model: ", false},
        // In the first chunk nothing was heard yet: still loading when it fails.
        {"first frame", [&] { return fixture.makeEngine("alpha"); }, {{"fail_at", "8"}}, false,
         "Generation failed: probe failed at step 8", "[Orvane] generation failed: probe failed at step 8\n", false},
        {"frame", [&] { return fixture.makeEngine("alpha"); }, {{"fail_at", "60"}}, false,
         "Generation failed: probe failed at step 60", "[Orvane] generation failed: probe failed at step 60\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = c.engine();
        ProbeModel model = fixture.probe(c.settings);
        testing::internal::CaptureStderr();
        engine->start(MoodModelID::small, c.missingModel ? fixture.root() / "none.mlxfn" : model.mlxfn, model.state);
        // Waits for the error and for the end of the session, since the log, the ready flag and
        // the kernel count are only final once both have happened.
        bool failed = waitUntil([&] { return engine->snapshot().error.has_value() && !engine->isSessionActive(); });
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(failed);
        EngineStatus s = engine->snapshot();
        EXPECT_EQ(s.error->rfind(c.status, 0), 0u) << *s.error;
        EXPECT_EQ(s.ready, c.ready);
        if (c.log.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
            // The reason after the prefix must be the same in status and log. In the two
            // generation rows the prefix is already the whole error, so nothing is left to append
            // after the line break.
            EXPECT_NE(log.find(c.log + s.error->substr(c.status.size())), std::string::npos) << log;
        }
        EXPECT_EQ(EngineProbe::shared().liveKernels(), 0);
    }
}

// The first start names a model file that does not exist and so leaves an error behind. The error
// must be gone when the second start returns, not only when the new model is ready, or a caller
// would see the old failure during loading.
TEST_F(EngineSession, ALaterSessionClearsTheError) {
    auto engine = fixture.makeEngine("alpha");
    engine->start(MoodModelID::small, fixture.root() / "none.mlxfn", fixture.root() / "none.safetensors");
    ASSERT_TRUE(waitUntil([&] { return engine->snapshot().error.has_value(); }));
    ProbeModel model = fixture.probe();
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    EXPECT_FALSE(engine->snapshot().error);  // cleared by start
    ASSERT_TRUE(waitUntil([&] { return engine->snapshot().ready; }));
    EXPECT_FALSE(engine->snapshot().error);
}

// Creating the slow model takes 3.6 s and the second start arrives about 200 ms into it. The
// superseded session must give up its kernel once the load is over, which leaves the fast one as
// the only live kernel.
TEST_F(EngineSession, SessionStillLoadingWhenStopGivesUpEndsOnceSuperseded) {
    auto engine = fixture.makeEngine("alpha");
    ProbeModel slow = fixture.probe({{"load_ms", "3600"}}, "slow");
    ProbeModel fast = fixture.probe({}, "fast");
    engine->start(MoodModelID::small, slow.mlxfn, slow.state);
    std::this_thread::sleep_for(200ms);  // inside model creation
    auto before = std::chrono::steady_clock::now();
    engine->start(MoodModelID::small, fast.mlxfn, fast.state);  // returns at once; runs after the load
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    ASSERT_TRUE(waitUntil([&] { return chunks(*engine) >= 3; }));
    EXPECT_TRUE(engine->snapshot().ready);
    EXPECT_EQ(EngineProbe::shared().liveKernels(), 1);
}

TEST_F(EngineSession, ASinkThatFailsOrReconnectsWhilePlayingShowsInTheStatus) {
    auto sink = std::make_unique<BreakingSink>();
    // Taken before the sink moves into the engine, which owns it from then on. The reference is
    // usable only as long as the engine keeps the sink.
    BreakingSink& breaking = *sink;
    auto engine = fixture.makeEngine("alpha", std::move(sink));
    ProbeModel model = fixture.probe();
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    ASSERT_TRUE(waitUntil([&] { return engine->snapshot().ready; }));
    EXPECT_FALSE(engine->snapshot().error);

    breaking.fail("Lost connection to the sound server: Connection terminated");
    EXPECT_EQ(engine->snapshot().error, "Audio output error: Lost connection to the sound server: Connection terminated");
    // While the output connects the sink again, generation goes on into the ring and the
    // status says so.
    breaking.loseConnection("Lost connection to the sound server: Connection terminated");
    EXPECT_EQ(engine->snapshot().error, "Reconnecting to the sound server\u2026");
    EXPECT_TRUE(engine->snapshot().ready);
    breaking.comeBack();
    // Coming back is noticed by the output in its own time, so the message is polled for, whereas
    // the failures above are visible in the very next snapshot.
    ASSERT_TRUE(waitUntil([&] { return !engine->snapshot().error; }));
    EXPECT_GE(breaking.reconnects(), 1);
    // Breaks the sink once more right before the stop. Otherwise the status would be free of
    // errors anyway and the last check would show nothing.
    breaking.fail("Lost connection to the sound server: Connection terminated");
    engine->stop();
    ASSERT_TRUE(engine->waitUntilStopped(20s));
    EXPECT_FALSE(engine->snapshot().error);  // a stopped output reports nothing
}

// Something in the session throws what nobody expects: the engine shows the error, its
// worker lives on, and the next start plays.
TEST_F(EngineSession, AnUnexpectedExceptionInTheSessionIsShownAsTheEnginesError) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        const char* shown;
    };
    // One row for each way of finding a text: bad_alloc is shown as "out of memory", another
    // standard exception by its own message, and a thrown int, which has no message, as "an
    // unknown error".
    const std::vector<Case> cases = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, "Generation stopped by an unexpected error: out of memory"},
        {"runtime_error", [] { throw std::runtime_error("the observer broke"); },
         "Generation stopped by an unexpected error: the observer broke"},
        {"not an exception", [] { throw 42; }, "Generation stopped by an unexpected error: an unknown error"},
    };
    ProbeModel model = fixture.probe();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = fixture.makeEngine("alpha");
        std::atomic<bool> armed{true};
        engine->setChunkObserver([&](std::uint64_t chunk, const std::string&) {
            // exchange returns the old value and disarms in one step, so the observer throws once.
            // The second start uses the same engine and observer and would otherwise fail at the
            // same chunk again.
            if (chunk == 1 && armed.exchange(false)) c.raise();
        });
        engine->start(MoodModelID::small, model.mlxfn, model.state);
        ASSERT_TRUE(waitUntil([&] { return engine->snapshot().error.has_value(); }));
        EXPECT_EQ(engine->snapshot().error, c.shown);
        // The error can be visible before the session has ended. Waiting here makes the next start
        // a start from rest and not the replacement of a running session.
        ASSERT_TRUE(waitUntil([&] { return !engine->isSessionActive(); }));

        engine->start(MoodModelID::small, model.mlxfn, model.state);
        ASSERT_TRUE(waitUntil([&] { return engine->snapshot().ready && chunks(*engine) >= 3; }));
        EXPECT_FALSE(engine->snapshot().error);
    }
}

}  // namespace
}  // namespace orvane::test
