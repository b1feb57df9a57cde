#include <QSettings>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "ControllerFixture.h"
#include "Engine/NativeAudioEngine.h"

namespace orvane::test {
namespace {

using Mode = MoodController::Mode;

class ControllerState : public ControllerTest {};

// Each row stores some preferences, builds a controller and compares what it took from them.
// Values that do not fit exactly fall back to the default: "MRT2_BASE" and "base" both give the
// small model, because only "mrt2_base" is accepted for the base model.
TEST_F(ControllerState, PreferencesAreReadByTheirRulesAndNotWrittenBack) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, QVariant>> stored;
        bool autoDuck;
        bool harmonicGuide;
        MoodModelID model;
        std::string station;
    };
    const Case cases[] = {
        {"nothing stored", {}, true, true, MoodModelID::small, "warm-analog"},
        {"switches off",
         {{MoodController::autoDuckOnMicKey, false}, {MoodController::harmonicGuideEnabledKey, false}},
         false, false, MoodModelID::small, "warm-analog"},
        {"the base model", {{MoodController::selectedModelKey, "mrt2_base"}}, true, true, MoodModelID::base, "warm-analog"},
        {"the base model in other letters", {{MoodController::selectedModelKey, "MRT2_BASE"}}, true, true,
         MoodModelID::small, "warm-analog"},
        {"a short name is no raw value", {{MoodController::selectedModelKey, "base"}}, true, true, MoodModelID::small,
         "warm-analog"},
        {"not a string", {{MoodController::selectedModelKey, QStringList{"mrt2_base", "x"}}}, true, true,
         MoodModelID::small, "warm-analog"},
        {"a saved station", {{MoodController::selectedStationKey, "beta"}}, true, true, MoodModelID::small, "beta"},
        {"a station that is gone", {{MoodController::selectedStationKey, "gone"}}, true, true, MoodModelID::small,
         "warm-analog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture clears the preferences once per test, but the rows share one test, so each
        // has to remove what the row before it stored.
        QSettings(QStringLiteral("Orvane"), QStringLiteral("Orvane")).clear();
        for (const auto& [key, value] : c.stored) storePreference(key, value);
        const QStringList before = QSettings(QStringLiteral("Orvane"), QStringLiteral("Orvane")).allKeys();

        MoodController controller(plainOptions());
        EXPECT_EQ(controller.autoDuckOnMic(), c.autoDuck);
        EXPECT_EQ(controller.harmonicGuideEnabled(), c.harmonicGuide);
        EXPECT_EQ(controller.engine()->harmonicGuideEnabled(), c.harmonicGuide);
        EXPECT_EQ(controller.selectedModel(), c.model);
        EXPECT_EQ(controller.status().station, c.station);
        // The key lists are compared, so a default that the constructor saved for an absent
        // preference would show up as an extra key.
        EXPECT_EQ(QSettings(QStringLiteral("Orvane"), QStringLiteral("Orvane")).allKeys(), before);
    }
}

TEST_F(ControllerState, AssignmentsWriteTheirPreference) {
    // Nothing is stored at this point, so the controller starts with both switches on and the
    // small model. Each first assignment below is therefore a real change, and the value read back
    // cannot be a default.
    MoodController& c = make();
    c.setAutoDuckOnMic(false);
    c.setHarmonicGuideEnabled(false);
    c.setSelectedModel(MoodModelID::base);
    EXPECT_EQ(preference(MoodController::autoDuckOnMicKey).toBool(), false);
    EXPECT_EQ(preference(MoodController::harmonicGuideEnabledKey).toBool(), false);
    EXPECT_EQ(preference(MoodController::selectedModelKey).toString(), QStringLiteral("mrt2_base"));
    c.setSelectedModel(MoodModelID::small);
    EXPECT_EQ(preference(MoodController::selectedModelKey).toString(), QStringLiteral("mrt2_small"));
}

// Seeding that could not write the user's files (a full disk at the first start) is told
// in the application too, while the stations that are there play.
TEST_F(ControllerState, ASeedingFailureIsANotice) {
    MoodController::Options options = plainOptions();
    options.runtime->seedingError =
        Error(ErrorDomain::fileSystem, 28, "Could not write “/data/stations/jazz.json”: No space left on device");
    MoodController controller(std::move(options));
    ASSERT_EQ(controller.notices().size(), 1);
    EXPECT_TRUE(controller.notices().front().contains(QStringLiteral("jazz.json"))) << controller.notices().front().toStdString();
    EXPECT_TRUE(controller.hasEngine());
}

TEST_F(ControllerState, StationsThatDoNotLoadLeaveAControllerWithoutEngineUntilOneIsFixed) {
    // No station loads at all; the fallback file still names anchors.
    storePreference(MoodController::selectedStationKey, "gone");
    for (const auto& entry : std::filesystem::directory_iterator(engineFiles.stationsDir())) std::filesystem::remove(entry);
    writeFile(engineFiles.stationsDir() / "warm-analog.json",
              R"({"anchors": [{"id": "x"}, {"name": "no id"}, {"id": 3}, {"id": "y"}]})");
    writeFile(engineFiles.stationsDir() / "beta.json", "{\"anchors\": [}");
    MoodController& c = make();
    ASSERT_FALSE(c.hasEngine());
    EXPECT_TRUE(c.connectionError().startsWith(QStringLiteral("Could not load stations: "))) << c.connectionError().toStdString();
    EXPECT_TRUE(c.stations().empty());
    EXPECT_EQ(c.anchorIDs(), (QStringList{"x", "y"}));
    EXPECT_EQ(c.manualWeights(), (std::map<QString, double>{{"x", 1.0}, {"y", 0.0}}));
    EXPECT_EQ(c.symbolName(), QStringLiteral("exclamationmark.triangle"));

    // Every operation keeps to the controller's own fields; a switch says why it cannot.
    c.start();
    c.pushVolume(0.4);
    EXPECT_DOUBLE_EQ(c.volume(), 0.4);
    const std::optional<QString> refused = c.switchStation(QStringLiteral("beta"));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->startsWith(QStringLiteral("Could not load stations: "))) << refused->toStdString();
    c.selectModel(MoodModelID::base);
    EXPECT_EQ(c.selectedModel(), MoodModelID::base);
    EXPECT_FALSE(c.isDownloadingModel());
    EXPECT_FALSE(preference(MoodController::selectedStationKey).toString() == QStringLiteral("beta"));
    c.retryLaunch();  // Start Engine: still nothing to play
    EXPECT_FALSE(c.hasEngine());
    EXPECT_TRUE(c.connectionError().startsWith(QStringLiteral("Could not load stations: ")));

    // Start Engine after the fix builds the engine and plays the fixed station.
    writeFile(engineFiles.stationsDir() / "beta.json", R"({"anchors": [{"id": "b", "prompt": "piano"}]})");
    c.selectModel(MoodModelID::small);
    installModel(MoodModelID::small);
    c.retryLaunch();
    ASSERT_TRUE(c.hasEngine());
    EXPECT_FALSE(c.hasConnectionError()) << c.connectionError().toStdString();
    EXPECT_EQ(c.status().station, "beta");
    EXPECT_EQ(c.anchorIDs(), (QStringList{"b"}));
    EXPECT_TRUE(processEventsUntil([&] { return c.status().ready; }));
    c.stop();
}

TEST_F(ControllerState, HarmonySummaryShowsFreeAtOnceAndTheEnginesTextWhenBackOn) {
    MoodController& c = make();
    EmissionCounter changes(c, &MoodController::harmonySummaryChanged);
    c.setHarmonicGuideEnabled(false);
    EXPECT_EQ(c.harmonySummary(), QStringLiteral("Free"));
    EXPECT_FALSE(c.engine()->harmonicGuideEnabled());
    c.setHarmonicGuideEnabled(true);
    EXPECT_EQ(c.harmonySummary(), QStringLiteral("Free"));  // until the engine's next summary
    // The count is taken after the two switches, so the comparison below covers the refreshes
    // alone.
    const int afterToggles = changes.count();
    c.refreshStatus();
    c.refreshStatus();
    EXPECT_EQ(changes.count(), afterToggles);  // unchanged text: no notification
}

// The engine is paused while the user has paused it or the session is away, and plays only when
// neither holds. In the last row the user pauses and resumes during the lock: the engine stays
// paused after the resume because of the lock, and the unlock then releases it.
TEST_F(ControllerState, UserPauseAndAwayCombine) {
    // Each step and whether the engine is paused after it.
    enum Step { lock, unlock, pause, resume };
    struct Case {
        const char* name;
        std::vector<std::pair<Step, bool>> steps;
    };
    const Case cases[] = {
        {"lock and unlock", {{lock, true}, {unlock, false}}},
        {"a user pause survives the away period", {{lock, true}, {pause, true}, {unlock, true}, {resume, false}}},
        {"paused before locking", {{pause, true}, {lock, true}, {unlock, true}, {resume, false}}},
        {"resumed while locked", {{lock, true}, {pause, true}, {resume, true}, {unlock, false}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MoodController::Options o = plainOptions();
        // The monitor from plainOptions() is out of reach once it is in the options, so it is
        // replaced by one whose address the test keeps. The controller owns it, and the pointer is
        // good for as long as `c` lives.
        auto monitor = std::make_unique<SystemPresenceMonitor>();
        SystemPresenceMonitor* away = monitor.get();
        o.presence = std::move(monitor);
        MoodController c(std::move(o));
        c.start();
        for (const auto& [step, paused] : test.steps) {
            switch (step) {
                case lock: away->setAway("lock", true); break;
                case unlock: away->setAway("lock", false); break;
                case pause: c.setPaused(true); break;
                case resume: c.setPaused(false); break;
            }
            EXPECT_EQ(c.engine()->output().isPaused(), paused) << "after step " << step;
            EXPECT_EQ(c.status().paused, paused);
        }
        c.stop();
    }
}

TEST_F(ControllerState, VolumeIsClampedAndReportedBackOnlyPastTheThreshold) {
    MoodController& c = make();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Values outside 0 to 1 are moved to the nearer end, infinities included. NaN has no nearer
    // end and counts as 0, so it never reaches the output.
    for (const auto& [asked, kept] : std::vector<std::pair<double, double>>{
             {-0.2, 0.0}, {1.7, 1.0}, {nan, 0.0}, {inf, 1.0}, {-inf, 0.0}, {0.5, 0.5}}) {
        c.pushVolume(asked);
        EXPECT_DOUBLE_EQ(c.volume(), kept) << asked;
        EXPECT_FLOAT_EQ(c.engine()->output().volume(), static_cast<float>(kept)) << asked;
    }
    c.pushVolume(0.80);
    // The output is changed directly, past the controller. A report of 0.81 is 0.01 away from 0.80
    // and leaves the shown value alone, while 0.83 is 0.03 away and replaces it. This keeps small
    // differences from moving the user's setting.
    for (const auto& [reported, shown] : std::vector<std::pair<float, double>>{{0.81f, 0.80}, {0.83f, 0.83}}) {
        c.engine()->output().setVolume(reported);
        c.refreshStatus();
        EXPECT_NEAR(c.volume(), shown, 1e-6) << reported;
    }
}

TEST_F(ControllerState, StationSwitchKeepsManualWeightsOnlyForTheSameAnchorList) {
    engineFiles.writeStation("alpha-twin", {"a", "b"});
    engineFiles.writeStation("alpha-reversed", {"b", "a"});
    storePreference(MoodController::selectedStationKey, "alpha");
    MoodController& c = make();
    c.setManualWeight(QStringLiteral("b"), 0.6);
    const auto edited = c.manualWeights();
    ASSERT_EQ(edited, (std::map<QString, double>{{"a", 1.0}, {"b", 0.6}}));

    struct Step {
        const char* station;
        std::map<QString, double> weights;
    };
    for (const Step& step : {Step{"alpha-twin", edited},
                             Step{"alpha-reversed", {{"b", 1.0}, {"a", 0.0}}},
                             Step{"beta", {{"a", 1.0}, {"c", 0.0}}}}) {
        c.setStation(QString::fromLatin1(step.station));
        EXPECT_EQ(c.status().station, step.station);
        EXPECT_EQ(c.manualWeights(), step.weights) << step.station;
        EXPECT_EQ(preference(MoodController::selectedStationKey).toString().toStdString(), step.station);
    }

    // A file that does not load: the station plays on, the refusal and the status name it.
    writeFile(engineFiles.stationsDir() / "broken.json", "{ not json");
    const std::optional<QString> refused = c.switchStation(QStringLiteral("broken"));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->contains(QStringLiteral("broken.json, line 1, column 4: "))) << refused->toStdString();
    EXPECT_EQ(c.status().station, "beta");
    EXPECT_FALSE(c.hasConnectionError());
    ASSERT_EQ(c.status().stationProblems.size(), 1u);
    EXPECT_EQ(c.status().stationProblems[0].rfind("broken.json, line 1, column 4: syntax error", 0), 0u)
        << c.status().stationProblems[0];
    EXPECT_EQ(preference(MoodController::selectedStationKey).toString(), QStringLiteral("beta"));
}

// In the manual mode the sliders are what plays, also right after a switch: the engine
// takes the sliders' weights, not the new station's automatic blend.
TEST_F(ControllerState, AfterASwitchInTheManualModeTheEnginePlaysTheSliders) {
    storePreference(MoodController::selectedStationKey, "alpha");
    MoodController& c = make();
    c.setMode(MoodController::Mode::Manual);
    c.setManualWeightsMap({{"a", 0.7}, {"b", 0.3}});
    c.pushManualWeights();
    c.setStation(QStringLiteral("beta"));  // anchors a and c: the sliders reset to the first
    ASSERT_EQ(c.status().station, "beta");
    EXPECT_EQ(c.manualWeights(), (std::map<QString, double>{{"a", 1.0}, {"c", 0.0}}));
    EXPECT_EQ(c.engine()->targetWeights(), (NativeAudioEngine::Weights{{"a", 1.0}}));
    c.setManualWeightsMap({{"a", 0.25}, {"c", 0.75}});
    c.pushManualWeights();
    c.setStation(QStringLiteral("alpha"));
    c.setStation(QStringLiteral("beta"));
    EXPECT_EQ(c.engine()->targetWeights(), (NativeAudioEngine::Weights{{"a", 1.0}}));
}

// A slot is reached from QML and D-Bus: an exception that is not the engine's own error (here
// a planted std::runtime_error and a throw of a plain int from the microphone probe, which a
// station switch, a tick and a switch of the ducking reach) leaves the controller running,
// with the error shown, and the next call works.
TEST_F(ControllerState, AnUnexpectedExceptionInASlotIsShownAndTheControllerGoesOn) {
    storePreference(MoodController::selectedStationKey, "alpha");
    int plantedThrows = 0;
    bool throwInt = false;
    options.microphoneProbe = [&]() -> bool {
        if (plantedThrows == 0) return false;
        --plantedThrows;
        if (throwInt) throw 7;
        throw std::runtime_error("planted");
    };
    MoodController& c = make();
    struct Case {
        const char* slot;
        std::function<void()> call;
        bool throwsInt;
        const char* shown;
    };
    const Case cases[] = {
        {"setStation", [&] { c.setStation(QStringLiteral("beta")); }, false,
         "Unexpected error while checking the microphone: planted"},
        {"refreshStatus", [&] { c.refreshStatus(); }, true, "Unexpected error while checking the microphone"},
        {"setAutoDuckOnMic", [&] { c.setAutoDuckOnMic(false); }, false,
         "Unexpected error while checking the microphone: planted"},
    };
    for (const Case& step : cases) {
        plantedThrows = 1;
        throwInt = step.throwsInt;
        EXPECT_NO_THROW(step.call()) << step.slot;
        EXPECT_EQ(plantedThrows, 0) << step.slot << ": the planted throw was reached";
        EXPECT_EQ(c.connectionError().toStdString(), step.shown) << step.slot;
        c.refreshStatus();  // nothing thrown now: the error clears
        EXPECT_FALSE(c.hasConnectionError()) << step.slot;
    }
    EXPECT_EQ(c.status().station, "beta");
    EXPECT_FALSE(c.autoDuckOnMic());
    c.stepStation(1);
    EXPECT_EQ(c.status().station, "gamma");
}

TEST_F(ControllerState, StepsThroughTheListAndWraps) {
    // Stations in file-name order: alpha, beta, gamma, jazz, warm-analog.
    struct Case {
        const char* from;
        int delta;
        const char* to;
    };
    storePreference(MoodController::selectedStationKey, "alpha");
    MoodController& c = make();
    // Positions count from 0 and wrap at five stations in both directions. From alpha, 7 steps
    // lead to position 7, which wraps to 2, gamma. From gamma, -8 leads to -6, which wraps to 4,
    // warm-analog.
    for (const Case& step : {Case{"alpha", 1, "beta"}, Case{"beta", -1, "alpha"}, Case{"alpha", -1, "warm-analog"},
                             Case{"warm-analog", 1, "alpha"}, Case{"alpha", 7, "gamma"}, Case{"gamma", -8, "warm-analog"}}) {
        // Each step starts where the one before it ended, so a wrong position stops the test here
        // instead of making all later steps fail.
        ASSERT_EQ(c.status().station, step.from);
        c.stepStation(step.delta);
        EXPECT_EQ(c.status().station, step.to) << step.from << " " << step.delta;
    }
}

// In manual mode the engine follows the user's weights, scaled to a sum of 1: 0.3 and 0.1 add up
// to 0.4 and become 0.75 and 0.25. Signals are still sampled, so the shown application stays
// current, but they do not steer the engine.
TEST_F(ControllerState, ManualModeSteersByTheUsersWeightsAndTheTickStillSamples) {
    storePreference(MoodController::selectedStationKey, "alpha");
    MoodController& c = make();
    c.setManualWeight(QStringLiteral("a"), 0.3);
    c.setManualWeight(QStringLiteral("b"), 0.1);
    c.setMode(Mode::Manual);
    EXPECT_EQ(c.engine()->mode(), "manual");
    const auto target = c.engine()->targetWeights();
    EXPECT_NEAR(target.at("a"), 0.75, 1e-12);
    EXPECT_NEAR(target.at("b"), 0.25, 1e-12);

    // The epoch serves as a record of whether the engine was given new conditioning: it must stand
    // still over a tick in manual mode and rise with the return to automatic mode.
    const auto epoch = c.engine()->conditioningEpoch();
    frontmost->activate("org.example.chat", "Chat");
    c.tickSignals();
    EXPECT_EQ(c.frontmostAppName(), QStringLiteral("Chat"));
    EXPECT_EQ(c.frontmostBundleID(), QStringLiteral("org.example.chat"));
    EXPECT_EQ(c.engine()->conditioningEpoch(), epoch);  // nothing sent in manual mode

    c.setMode(Mode::Auto);
    EXPECT_EQ(c.engine()->mode(), "auto");
    EXPECT_GT(c.engine()->conditioningEpoch(), epoch);  // the current vector, at once
}

// The duck starts with the first evaluation that finds the microphone in use and ends with the
// fourth quiet one in a row. In the second row a single quiet evaluation is followed by use, which
// starts the count again, so three more quiet ones keep the duck and the fourth releases it.
TEST_F(ControllerState, MicrophoneSequencesDuckAndReleaseOnTheFourthQuietEvaluation) {
    struct Case {
        const char* name;
        std::vector<bool> microphone;  // one evaluation each
        std::vector<bool> ducked;
    };
    const Case cases[] = {
        {"released on the 4th quiet evaluation", {true, false, false, false, false}, {true, true, true, true, false}},
        {"a microphone back in time keeps the duck",
         {true, false, true, false, false, false, false},
         {true, true, true, true, true, true, false}},
        {"quiet throughout", {false, false}, {false, false}},
    };
    // One controller serves all rows. This works because each row ends with the duck released, so
    // no state passes into the next.
    MoodController& c = make();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        for (std::size_t i = 0; i < test.microphone.size(); ++i) {
            microphoneInUse = test.microphone[i];
            c.syncDuckState(false);
            EXPECT_EQ(c.micActive(), test.microphone[i]) << i;
            EXPECT_EQ(c.engine()->output().isDucked(), test.ducked[i]) << i;
            EXPECT_EQ(c.status().ducked, test.ducked[i]) << i;
        }
    }
}

TEST_F(ControllerState, DuckSwitchActsAtOnceAndAStaleRecordIsRepaired) {
    MoodController& c = make();
    microphoneInUse = true;
    // With the switch off the microphone is still watched and reported; only the ducking is left
    // out. That is why switching it on again can duck at once.
    c.setAutoDuckOnMic(false);
    c.syncDuckState(false);
    EXPECT_TRUE(c.micActive());
    EXPECT_FALSE(c.engine()->output().isDucked());
    c.setAutoDuckOnMic(true);  // ducks at once, microphone in use
    EXPECT_TRUE(c.engine()->output().isDucked());
    EXPECT_TRUE(c.status().ducked);

    // The output lost the flag behind the controller's back: the next refresh puts it back.
    c.engine()->output().setDucked(false);
    c.refreshStatus();
    EXPECT_TRUE(c.engine()->output().isDucked());
    EXPECT_TRUE(c.status().ducked);

    c.setAutoDuckOnMic(false);  // releases at once
    EXPECT_FALSE(c.engine()->output().isDucked());
    EXPECT_FALSE(c.status().ducked);
}

// Setting a value notifies even when the value is the same as before, so listeners must not take a
// notification as proof of a change. The counters are connected after the controller is built and
// see nothing from its construction.
TEST_F(ControllerState, EveryAssignmentNotifies) {
    MoodController& c = make();
    EmissionCounter vector(c, &MoodController::vectorChanged);
    EmissionCounter bucket(c, &MoodController::bucketChanged);
    EmissionCounter mode(c, &MoodController::modeChanged);
    EmissionCounter volume(c, &MoodController::volumeChanged);
    c.tickSignals();
    c.tickSignals();  // same values, assigned again
    c.setMode(Mode::Auto);
    c.pushVolume(1.0);
    EXPECT_EQ(vector.count(), 3);  // the mode switch ticks once more
    EXPECT_EQ(bucket.count(), 3);
    EXPECT_EQ(mode.count(), 1);
    EXPECT_EQ(volume.count(), 1);
}

TEST(ControllerTexts, NowPlayingLine) {
    struct Case {
        bool ready;
        std::map<std::string, double> weights;
        const char* nowPlaying;
        const char* expected;
    };
    const Case cases[] = {
        {false, {{"warm_keys", 1.0}}, "x", "Warming Up MLX\u2026"},
        {true, {}, "Tape loop", "Tape loop"},
        {true, {{"warm_keys", 0.625}, {"soft_rain", 0.375}}, "", "Warm Keys 63% \u00b7 Soft Rain 38%"},
        {true, {{"a", 0.004}, {"b", 0.005}, {"c", 0.991}}, "", "C 99% \u00b7 B 1% \u00b7 A 0%"},
        {true, {{"lo__FI", 0.5}}, "", "Lo Fi 50%"},
    };
    for (const Case& c : cases) {
        EngineStatus status;
        status.ready = c.ready;
        status.weights = c.weights;
        status.nowPlaying = c.nowPlaying;
        EXPECT_EQ(MoodController::formattedNowPlaying(status).toStdString(), c.expected);
    }
}

// Underscores separate words and empty words are dropped, so "lo__FI" gives two words and "___"
// gives none. Each word gets a capital first letter and small letters after it, whatever the id
// had.
TEST(ControllerTexts, DisplayNames) {
    for (const auto& [id, name] : std::vector<std::pair<const char*, const char*>>{
             {"warm_keys", "Warm Keys"}, {"lo__FI", "Lo Fi"}, {"AMBIENT", "Ambient"}, {"___", ""},
             {"_edge_", "Edge"}, {"x", "X"}}) {
        EXPECT_EQ(MoodController::displayName(QString::fromLatin1(id)).toStdString(), name) << id;
    }
}

// Parts without content are left out together with their separator: a missing or empty application
// name, and the schedule when there is no calendar, even at a density of 0.9. The rows place the
// step from a clear to a light schedule at 0.1, as 0.0999 still counts as clear; 0.3 is light and
// 0.6 is busy.
TEST(ControllerTexts, ContextLine) {
    using Bucket = AppBuckets::Bucket;
    struct Case {
        std::optional<QString> app;
        Bucket bucket;
        bool calendar;
        double density;
        const char* expected;
    };
    const Case cases[] = {
        {QStringLiteral("Mail"), Bucket::comms, true, 0.3, "Mail \u00b7 Comms \u00b7 Light schedule"},
        {std::nullopt, Bucket::neutral, false, 0.9, "Neutral"},
        {QString(), Bucket::focus, true, 0.0999, "Focus \u00b7 Clear schedule"},
        {QStringLiteral("Player"), Bucket::leisure, true, 0.1, "Player \u00b7 Leisure \u00b7 Light schedule"},
        {std::nullopt, Bucket::focus, true, 0.6, "Focus \u00b7 Busy schedule"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MoodController::contextSummary(c.app, c.bucket, c.calendar, c.density).toStdString(), c.expected);
    }
}

// The first condition that applies decides, in the order error, download, engine not ready,
// paused, playing. The rows set a stronger condition beside a weaker one, such as an error during
// a download, to fix that order.
TEST(ControllerTexts, SymbolPrecedence) {
    struct Case {
        bool error, downloading, ready, paused;
        const char* symbol;
    };
    const Case cases[] = {
        {true, false, true, false, "exclamationmark.triangle"}, {true, true, false, false, "exclamationmark.triangle"},
        {false, true, true, false, "hourglass"},                {false, false, false, false, "hourglass"},
        {false, false, true, true, "pause.circle"},             {false, false, true, false, "waveform"},
    };
    for (const Case& c : cases) {
        EngineStatus status;
        status.ready = c.ready;
        status.paused = c.paused;
        EXPECT_EQ(MoodController::symbolName(c.error, c.downloading, status).toStdString(), c.symbol);
    }
}

TEST(ControllerModes, RawValuesAndOrder) {
    EXPECT_EQ(MoodController::modeRawValues(), (QStringList{"Auto", "Manual"}));
    EXPECT_EQ(MoodController::modeFromRawValue(QStringLiteral("Manual")), Mode::Manual);
    // Raw values are matched with their case. The lower-case "auto" is the name the engine uses
    // for its mode and is not accepted here.
    EXPECT_EQ(MoodController::modeFromRawValue(QStringLiteral("auto")), std::nullopt);
}

}  // namespace
}  // namespace orvane::test

namespace orvane::test {
namespace {

// An iCalendar file with one timed event starting an hour after `now`.
std::string oneEventSoon(std::chrono::system_clock::time_point now) {
    // Writes a time in the UTC form of iCalendar, marked by the final Z, so the event does not
    // shift with the time zone of the machine. The text has 16 characters and fits the buffer with
    // its end mark.
    auto stamp = [](std::chrono::system_clock::time_point t) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
        return std::string(text);
    };
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Orvane tests//EN\r\nBEGIN:VEVENT\r\nUID:soon@orvane\r\nDTSTART:" +
           stamp(now + std::chrono::hours(1)) + "\r\nDTEND:" + stamp(now + std::chrono::hours(2)) +
           "\r\nSUMMARY:Review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// A preference that was never set and one set to an empty list mean different things: the first
// uses the default locations, the second turns calendars off. The file in the default folder is
// there for every row, so a row that expects no access also shows that this folder was not used.
TEST_F(ControllerState, CalendarSourcesComeFromThePreferenceAndAnEmptyListMeansNone) {
    // A calendar in the default folder, and one elsewhere that only the preference names.
    const std::filesystem::path defaultFolder = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Orvane" / "calendars";
    std::filesystem::create_directories(defaultFolder);
    const auto now = std::chrono::system_clock::now();
    writeFile(defaultFolder / "work.ics", oneEventSoon(now));
    writeFile(data / "elsewhere.ics", oneEventSoon(now));

    struct Case {
        const char* name;
        std::optional<QStringList> preference;
        bool authorized;
    };
    const Case cases[] = {
        {"not set: the default locations", std::nullopt, true},
        {"set and empty: no calendar at all", QStringList{}, false},
        {"a named file", QStringList{QString::fromStdString((data / "elsewhere.ics").string())}, true},
        {"a named file that is missing", QStringList{QString::fromStdString((data / "gone.ics").string())}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings(QStringLiteral("Orvane"), QStringLiteral("Orvane")).clear();
        if (c.preference) storePreference("Orvane.calendarSources", *c.preference);
        // plainOptions() sets no calendar store, unlike the fixture's own options, so here the
        // calendar access depends on the preference.
        MoodController controller(plainOptions());
        controller.start();
        EXPECT_EQ(controller.calendarAuthorized(), c.authorized);
        EXPECT_EQ(controller.contextSummary().contains(QStringLiteral("schedule")), c.authorized)
            << controller.contextSummary().toStdString();
        controller.stop();
    }
    // The folder lies outside the fixture's private data folder and is not removed with it. Left
    // in place, its calendar could be found by later tests that use the default locations.
    std::filesystem::remove_all(defaultFolder);
}

}  // namespace
}  // namespace orvane::test
