/*
 * Tests the model behind the popover by handing it PlayerState values and reading back what the
 * views would show. State goes in through setState(), and user actions come out as calls on
 * test::RecordingCommands, which keeps them as strings in order, so comparing the whole list also
 * catches a call too many. Tests that need a state begin with readyState() and change single
 * fields of it. The signal test walks the Qt meta-object instead of naming properties, so a
 * property added to the model is covered without a change here.
 */
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "UI/Popover/PopoverModel.h"
#include "UiTestSupport.h"

namespace orvane::ui {
namespace {

// A running engine with two stations, the first one playing. The values are picked for the
// expectations below: the weights sit on rounding halves, 412.4 has to lose its fraction, and
// Ambient has no description.
PlayerState readyState() {
    PlayerState s;
    s.status.ready = true;
    s.status.station = "jazz";
    s.status.stationName = "Late Jazz";
    s.status.weights = {{"warm_keys", 0.625}, {"soft_rain", 0.375}};
    s.status.lastChunkMs = 412.4;
    s.stations = {{"jazz", "Jazz", "Brushes and upright bass"}, {"ambient", "Ambient", ""}};
    s.hasEngine = true;
    return s;
}

// The recorder is declared before the model because the model is constructed with its address and
// must be destroyed first.
class PopoverModelTest : public ::testing::Test {
protected:
    // GoogleTest calls this after the members are built, so the model's constructor cannot count
    // on an application made here.
    void SetUp() override { test::uiApplication(); }
    test::RecordingCommands commands;
    PopoverModel model{&commands};
};

TEST_F(PopoverModelTest, ContentPrecedenceKeepsThePage) {
    PlayerState s = readyState();
    model.setState(s);
    model.navigate("details");
    EXPECT_EQ(model.content(), "page");
    s.connectionError = "Engine stopped";
    // The error is set together with the download, so the next check decides between the two; with
    // only one set the order would go untested.
    s.isDownloadingModel = true;
    model.setState(s);
    EXPECT_EQ(model.content(), "download");  // checked first
    s.isDownloadingModel = false;
    model.setState(s);
    EXPECT_EQ(model.content(), "error");
    s.connectionError.reset();
    model.setState(s);
    EXPECT_EQ(model.content(), "page");
    EXPECT_EQ(model.page(), "details");  // the page that was current comes back
    // An unknown page name is ignored and leaves the current page alone.
    model.navigate("elsewhere");
    EXPECT_EQ(model.page(), "details");
}

// The title has three sources, tried in turn: the list entry with the playing id, the name in the
// status, and the fixed name. Each step below takes away one source.
TEST_F(PopoverModelTest, HeaderFallsBackFromStationToStatusToName) {
    PlayerState s = readyState();
    model.setState(s);
    EXPECT_EQ(model.headerTitle(), "Jazz");
    EXPECT_EQ(model.headerSubtitle(), "Brushes and upright bass");
    EXPECT_EQ(model.frequency(), "94.7");
    // No list entry has this id, so the name comes from the status and the subtitle, which only
    // the list can give, is empty.
    s.status.station = "gone";
    model.setState(s);
    EXPECT_EQ(model.headerTitle(), "Late Jazz");
    EXPECT_EQ(model.headerSubtitle(), "");
    // An id outside the list still gets a frequency from the theme, worked out from the id and the
    // listed ids. The check after it makes sure the value for Jazz did not simply stay.
    EXPECT_EQ(model.frequency(), StationTheme::palette("gone", ColorScheme::light, model.stationIDs()).frequency);
    EXPECT_NE(model.frequency(), "94.7");
    s.status.stationName.clear();
    model.setState(s);
    EXPECT_EQ(model.headerTitle(), "Orvane");
}

TEST_F(PopoverModelTest, BlendSegmentsLargestFirstAndStable) {
    // "a" and "c" tie at 0.2 and must keep their input order; an unstable sort could swap them
    // from one update to the next.
    const auto sorted = PopoverModel::sortedBlendSegments({{"a", 0.2}, {"b", 0.5}, {"c", 0.2}, {"d", 0.3}});
    const std::vector<std::pair<std::string, double>> expected{{"b", 0.5}, {"d", 0.3}, {"a", 0.2}, {"c", 0.2}};
    EXPECT_EQ(sorted, expected);
    // Halves round up: 0.125 is 12.5 percent and gives 13, 0.005 is 0.5 percent and gives 1, while
    // 0.004 falls to 0.
    const std::pair<double, int> percents[] = {{0.125, 13}, {0.004, 0}, {0.005, 1}, {0.625, 63}, {1.0, 100}};
    for (const auto& [weight, percent] : percents) EXPECT_EQ(PopoverModel::percent(weight), percent) << weight;

    model.setState(readyState());
    const QVariantList rows = model.blendSegments();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap()["name"], "Warm Keys");
    // Each share is rounded by itself, 62.5 to 63 here and 37.5 to 38 in the other row, so the
    // shown numbers need not add up to 100.
    EXPECT_EQ(rows[0].toMap()["percent"], 63);
    EXPECT_EQ(rows[1].toMap()["id"], "soft_rain");
}

TEST_F(PopoverModelTest, StatusLine) {
    // One field change on a ready state, with the status kind and text it must lead to.
    struct Case {
        const char* name;
        std::function<void(PlayerState&)> change;
        const char* kind;
        const char* text;
    };
    // The first case sets both flags to show that ducking wins over pausing. A harmony summary
    // replaces the plain "Adapting to your day" only while the guide is on, and an engine that is
    // not ready leaves kind and text empty.
    const Case cases[] = {
        {"paused and ducked", [](PlayerState& s) { s.status.paused = s.status.ducked = true; }, "ducked",
         "Ducked \u00B7 Mic Active"},
        {"paused", [](PlayerState& s) { s.status.paused = true; }, "paused", "Paused"},
        {"auto", [](PlayerState&) {}, "ready", "Adapting to your day"},
        {"manual", [](PlayerState& s) { s.mode = "Manual"; }, "ready", "Manual mix"},
        {"with harmony", [](PlayerState& s) { s.harmonySummary = "C major"; }, "ready", "Auto \u00B7 C major"},
        {"guide off",
         [](PlayerState& s) {
             s.harmonySummary = "C major";
             s.harmonicGuideEnabled = false;
         },
         "ready", "Adapting to your day"},
        {"not ready", [](PlayerState& s) { s.status.ready = false; }, "", ""},
    };
    for (const Case& c : cases) {
        // A fresh state for each case keeps the changes from piling up, while the model is reused
        // and so has to drop the previous line.
        PlayerState s = readyState();
        c.change(s);
        model.setState(s);
        EXPECT_EQ(model.statusKind(), c.kind) << c.name;
        EXPECT_EQ(model.statusText(), QString::fromUtf8(c.text)) << c.name;
    }
}

TEST_F(PopoverModelTest, ControlsCallTheController) {
    PlayerState s = readyState();
    // Not zero, yet quiet enough to count as muted, so the first toggle asks for volume 1 and not
    // 0.
    s.volume = 0.005;
    s.userPaused = true;
    model.setState(s);
    EXPECT_TRUE(model.muted());
    model.toggleMute();  // unmuting restores full volume
    // The test plays the player's part and hands the new volume back through setState(); from 0.5
    // the second toggle then mutes with 0.
    s.volume = 0.5;
    model.setState(s);
    EXPECT_FALSE(model.muted());
    model.toggleMute();
    model.togglePlayback();
    model.stepStation(1);
    model.chooseMode("Manual");
    // Not a known mode: no call for it may show up in the list below.
    model.chooseMode("Sideways");
    model.startEngine();
    model.setAutoDuckOnMic(false);
    EXPECT_EQ(commands.calls, (std::vector<std::string>{"pushVolume(1)", "pushVolume(0)", "setPaused(false)",
                                                        "stepStation(1)", "setMode(Manual)", "launchSelectedModel()",
                                                        "setAutoDuckOnMic(false)"}));
    commands.calls.clear();
    s.stations.resize(1);  // nothing to step to
    model.setState(s);
    model.stepStation(-1);
    EXPECT_TRUE(commands.calls.empty());
}

TEST_F(PopoverModelTest, ManualSliderWritesAtOnceAndPushesOnRelease) {
    PlayerState s = readyState();
    // The rows follow the order of the anchors, so soft_rain is row 1 although it has no weight
    // yet.
    s.anchorIDs = {"warm_keys", "soft_rain"};
    s.manualWeights = {{"warm_keys", 1.0}};
    model.setState(s);
    int anchorChanges = 0;
    // Connected after setState(), so the change that first built the rows is not counted.
    QObject::connect(&model, &PopoverModel::anchorsChanged, [&] { ++anchorChanges; });
    EXPECT_EQ(model.manualRows()[1].toMap()["weight"], 0.0);  // missing weight reads 0
    model.moveManualWeight("soft_rain", 0.4);
    model.moveManualWeight("soft_rain", 0.45);
    // The row shows the moved value at once, without a new state coming in between.
    EXPECT_EQ(model.manualRows()[1].toMap()["percent"], 45);
    model.finishManualWeight();
    EXPECT_EQ(commands.calls, (std::vector<std::string>{"setManualWeight(soft_rain,0.4)",
                                                        "setManualWeight(soft_rain,0.45)", "pushManualWeights()"}));
    EXPECT_EQ(anchorChanges, 0);  // the rows are not rebuilt mid-drag
}

TEST_F(PopoverModelTest, EqualStatesNotifyNobody) {
    int changes = 0;
    QObject::connect(&model, &PopoverModel::stateChanged, [&] { ++changes; });
    // The first state differs from the model's initial one and notifies; the second is built anew
    // but equal in value, so it must stay silent.
    model.setState(readyState());
    model.setState(readyState());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model.detailsTrailing(), "412 ms/s");
    PlayerState s = readyState();
    s.status.ready = false;
    model.setState(s);
    EXPECT_EQ(model.detailsTrailing(), "");
}

// Every property's value read before and after a change of one field: each property whose
// value moved notified through its own signal, and a group whose fields did not move stayed
// quiet (a status tick does not re-evaluate the station list or the settings).
TEST_F(PopoverModelTest, EachChangeNotifiesTheGroupsThatReadIt) {
    struct Case {
        const char* change;
        std::function<void(PlayerState&)> apply;
        std::set<std::string> groups;  // the groups that must notify, and no others
    };
    const Case cases[] = {
        {"status tick", [](PlayerState& s) { s.status.bufferedSeconds += 0.5; s.status.lastChunkMs += 3; }, {"statusChanged"}},
        {"pause", [](PlayerState& s) { s.status.paused = true; }, {"statusChanged"}},
        {"volume", [](PlayerState& s) { s.volume = 0.0; }, {"statusChanged"}},
        {"station", [](PlayerState& s) { s.status.station = "ambient"; s.status.stationName = "Ambient"; },
         {"statusChanged", "stationsChanged"}},
        {"station list", [](PlayerState& s) { s.stations.push_back({"rain", "Rain", "Drops"}); }, {"stationsChanged"}},
        {"mode", [](PlayerState& s) { s.mode = "Manual"; }, {"statusChanged", "settingsChanged"}},
        {"weights", [](PlayerState& s) { s.manualWeights = {{"warm_keys", 0.3}}; s.anchorIDs = {"warm_keys"}; },
         {"settingsChanged"}},
        {"ducking switch", [](PlayerState& s) { s.autoDuckOnMic = false; }, {"settingsChanged"}},
        {"model", [](PlayerState& s) { s.selectedModel = "mrt2_base"; }, {"settingsChanged"}},
        {"download", [](PlayerState& s) { s.isDownloadingModel = true; s.downloadProgress = 0.4; s.downloadMessage = "x"; },
         {"downloadChanged"}},
        {"error", [](PlayerState& s) { s.connectionError = "Engine stopped"; }, {"statusChanged", "downloadChanged"}},
        {"sleep timer minute", [](PlayerState& s) { s.sleepText = "Stops in 12 min"; }, {"timersChanged"}},
        {"a completed session",
         [](PlayerState& s) {
             s.focusText = "Break \u00b7 5 min left";
             s.focusPhase = "break";
             s.focusSessionsToday = 2;
         },
         {"timersChanged"}},
    };
    // The model has signals outside these groups, such as stateChanged; they are filtered out
    // before the comparison with the expected set.
    const std::set<std::string> groupSignals{"statusChanged", "stationsChanged", "settingsChanged", "downloadChanged",
                                             "timersChanged"};
    const QMetaObject& meta = PopoverModel::staticMetaObject;
    for (const Case& step : cases) {
        // A new model for each step, so every change is measured from the same ready state and not
        // from what the step before left.
        PopoverModel observed(&commands);
        PlayerState s = readyState();
        observed.setState(s);
        std::map<std::string, QVariant> before;
        // Starting at the offset skips the properties inherited from QObject, such as objectName.
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            before[meta.property(i).name()] = meta.property(i).read(&observed);
        }
        std::set<std::string> emitted;
        // A QSignalSpy cannot be copied or moved, so the vector holds pointers. The spies are made
        // after the first setState(), which keeps its signals out of the count.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            if (method.methodType() == QMetaMethod::Signal) spies.push_back(std::make_unique<QSignalSpy>(&observed, method));
        }
        step.apply(s);
        observed.setState(s);
        for (const auto& spy : spies) {
            // The spy reports a full signature; cutting at the bracket turns "statusChanged()"
            // into "statusChanged", the form used in the sets.
            if (!spy->isEmpty()) emitted.insert(spy->signal().mid(0, spy->signal().indexOf('(')).toStdString());
        }
        std::set<std::string> groupsEmitted;
        for (const std::string& name : emitted) {
            if (groupSignals.contains(name)) groupsEmitted.insert(name);
        }
        EXPECT_EQ(groupsEmitted, step.groups) << step.change;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            // A value that did not move needs no signal. One that moved is checked against all
            // emitted signals, not just the five groups, so a property may have a notify signal of
            // its own.
            if (property.read(&observed) == before[property.name()]) continue;
            ASSERT_TRUE(property.hasNotifySignal()) << property.name();
            EXPECT_TRUE(emitted.contains(property.notifySignal().name().toStdString()))
                << step.change << " moved " << property.name() << " without " << property.notifySignal().name().toStdString();
        }
    }
}

// Minutes are multiplied by 60: 30 become 1800 seconds and 50 become 3000. 5000 minutes would be
// 300000 seconds and are held at 86400. Zero passes through as zero.
TEST_F(PopoverModelTest, TimersInMinutesReachTheCommandsInSeconds) {
    model.setSleepMinutes(30);
    model.setSleepMinutes(0);
    model.startFocusMinutes(50);
    model.startFocusMinutes(5000);  // more than a day: a day
    EXPECT_EQ(commands.calls, (std::vector<std::string>{"setSleepTimer(1800)", "setSleepTimer(0)",
                                                        "startFocusSession(3000)", "startFocusSession(86400)"}));
    EXPECT_EQ(PopoverModel::focusSessionsText(0), "None yet");
    EXPECT_EQ(PopoverModel::focusSessionsText(1), "1 session");
    EXPECT_EQ(PopoverModel::focusSessionsText(4), "4 sessions");
}

TEST(PopoverModel, SupportLink) {
    // The link's path is appended to the host's own, with one slash between them whether or not
    // the host ends in one. Empty text, text that is no URL and a file URL give an empty link.
    const std::pair<const char*, const char*> cases[] = {
        {"https://links.example.org", "https://links.example.org/go/kofi?app=orvane&src=popover"},
        {"https://links.example.org/", "https://links.example.org/go/kofi?app=orvane&src=popover"},
        {"https://example.org/orvane", "https://example.org/orvane/go/kofi?app=orvane&src=popover"},
        {"", ""},
        {"not a link", ""},
        {"file:///etc/passwd", ""},
    };
    for (const auto& [host, link] : cases) EXPECT_EQ(PopoverModel::supportLink(host), QString::fromUtf8(link)) << host;
}

}  // namespace
}  // namespace orvane::ui
