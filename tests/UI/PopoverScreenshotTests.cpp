/*
 * Drives one popover window through a table of player states and grabs a picture of each, once per
 * colour scheme. An entry starts from the same healthy playing state and applies its own change,
 * so the table lists only differences. State, page and appearance all go in through the model, and
 * events are processed before the grab. The pictures are kept by name for the length of a scheme,
 * so that chosen pairs can be compared at its end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <QQuickItem>

#include "Support/TestSupport.h"
#include "UI/Popover/PopoverWindow.h"
#include "UiTestSupport.h"

namespace orvane::ui {
namespace {

// The baseline for the whole table. Its parts agree with each other: the weights 0.52, 0.31 and
// 0.17 add up to 1 and appear as 52%, 31% and 17% in the now-playing text. An entry that changes
// one of them has to change or clear the other as well.
PlayerState playing() {
    PlayerState s;
    s.hasEngine = true;
    s.status.ready = true;
    s.status.station = "ambient";
    s.status.stationName = "Ambient";
    s.status.weights = {{"glass_pads", 0.52}, {"soft_rain", 0.31}, {"low_drone", 0.17}};
    s.status.lastChunkMs = 382;
    s.stations = {{"warm-analog", "Warm Analog", "Tape warmth"},
                  {"ambient", "Ambient", "Slow pads and distant rain"},
                  {"jazz", "Jazz", ""}};
    s.anchorIDs = {"glass_pads", "soft_rain", "low_drone", "felt_piano"};
    // Differs from the playing weights on purpose of content: felt_piano is an anchor with a
    // manual weight of 0.0 and no playing weight, which covers the zero end of the range.
    s.manualWeights = {{"glass_pads", 0.8}, {"soft_rain", 0.35}, {"low_drone", 0.125}, {"felt_piano", 0.0}};
    s.volume = 0.7;
    s.harmonySummary = "A minor \u00B7 i\u2013iv";
    s.formattedNowPlaying = "Glass Pads 52% \u00B7 Soft Rain 31% \u00B7 Low Drone 17%";
    s.contextSummary = "Terminal \u00B7 Focus \u00B7 Light schedule";
    s.symbolName = "waveform";
    return s;
}

// The name becomes both the PNG's file name and the key in the image map, so it must be unique: a
// repeat would overwrite the earlier picture. An entry without a page gets "player", and since the
// test navigates for each shot, it returns there after a "details" entry.
struct Shot {
    const char* name;
    std::function<void(PlayerState&)> change;
    const char* page = "player";
};

const Shot kShots[] = {
    {"downloading",
     [](PlayerState& s) {
         s.isDownloadingModel = true;
         s.downloadProgress = 0.42;
         s.downloadMessage = "Downloading the small model\u2026 42%";
         s.symbolName = "hourglass";
     }},
    {"error",
     [](PlayerState& s) {
         s.connectionError = "Could not load stations: warm-analog.json: unexpected end of input";
         s.symbolName = "exclamationmark.triangle";
     }},
    {"warming-up",
     [](PlayerState& s) {
         s.status.ready = false;
         // Cleared together with ready, so the state does not claim a playing mix while the text
         // says it is warming up.
         s.status.weights.clear();
         s.formattedNowPlaying = "Warming Up MLX…";
         s.symbolName = "hourglass";
     }},
    {"player-auto", [](PlayerState&) {}},
    {"player-manual", [](PlayerState& s) { s.mode = "Manual"; }},
    {"paused",
     [](PlayerState& s) {
         s.status.paused = true;
         s.userPaused = true;
         s.symbolName = "pause.circle";
     }},
    {"ducked", [](PlayerState& s) { s.status.ducked = true; }},
    {"timers",
     [](PlayerState& s) {
         s.sleepText = "Stops in 12 min";
         s.focusText = "Focus \u00B7 31 min left";
         s.focusPhase = "focus";
     }},
    {"timers-manual",
     [](PlayerState& s) {
         // Manual mode and both timers at once, the fullest mix of the two; it is compared with
         // "player-manual" below.
         s.mode = "Manual";
         s.sleepText = "Fading out";
         s.focusText = "Break \u00B7 4 min left";
         s.focusPhase = "break";
     }},
    {"details",
     [](PlayerState& s) {
         s.focusSessionsToday = 3;
         s.frontmostAppName = "Terminal";
         s.bucket = "focus";
     },
     "details"},
    // Just switched from Small to Base on the details page: loading until Base plays.
    {"model-switch-loading",
     [](PlayerState& s) {
         s.selectedModel = "mrt2_base";
         s.status.ready = false;
         s.status.weights.clear();
         s.formattedNowPlaying = "Warming Up MLX\u2026";
         s.symbolName = "hourglass";
     },
     "details"},
    {"copy-path",
     [](PlayerState& s) { s.unopenedStationFile = "/home/you/.local/share/Orvane/stations/ambient.json"; }},
    {"broken-station",
     [](PlayerState& s) {
         // The problem names ambient.json while the station moves to jazz, so the broken file is
         // not the one playing.
         s.status.stationProblems = {
             "ambient.json, line 6, column 17: syntax error while parsing object - unexpected string literal; "
             "expected '}'"};
         s.status.station = "jazz";
         s.status.stationName = "Jazz";
     }},
    {"base-download-failed",
     [](PlayerState& s) {
         s.selectedModel = "mrt2_base";
         s.smallModelDownloaded = true;
         s.downloadError = "Could not download mrt2_base.mlxfn: Couldn't resolve host name";
         // The same text stands in both error fields, so the picture shows how the popover deals
         // with one failure reported twice.
         s.connectionError = s.downloadError;
         s.status.ready = false;
         s.symbolName = "exclamationmark.triangle";
     }},
    {"notice",
     [](PlayerState& s) {
         s.notices = {"Your choices will not be remembered after Orvane quits: Orvane cannot save its preferences "
                      "(the folder \u201c/home/you/.config/Orvane\u201d cannot be written)."};
     }},
};

// Counts pixels clearly on the ink side of the scheme, on a lightness scale of 0 to 255. The band
// from 110 to 170 counts in neither scheme, which keeps mid-tones out: 200 is ink only when dark,
// 60 only when light, 140 never.
int inkPixels(const QImage& image, bool dark) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int lightness = image.pixelColor(x, y).lightness();
            count += (dark ? lightness > 170 : lightness < 110) ? 1 : 0;
        }
    }
    return count;
}

// Renders the popover in each state and scheme under a private X server, writes the PNGs
// to <build>/screenshots, and checks that each is the panel's size and shows its content.
TEST(PopoverScreenshots, EveryStateInLightAndDark) {
    test::uiApplication();
    // A missing display fails the test instead of skipping it, so a machine without one cannot
    // pass unnoticed.
    ASSERT_TRUE(test::uiHasDisplay()) << "Xvfb is not installed (scripts/packages.txt lists it)";
    const std::filesystem::path folder = test::binaryDir() / "screenshots";
    std::filesystem::create_directories(folder);

    test::RecordingCommands commands;
    PopoverModel model(&commands);
    PopoverWindow window(&model);
    // QML that did not load would give blank pictures; stopping here shows the load error instead
    // of many failed pixel checks.
    ASSERT_TRUE(window.errors().isEmpty()) << window.errors().first().toString().toStdString();
    window.setPosition(0, 0);
    window.show();
    ASSERT_TRUE(test::waitFor([&] { return window.isExposed(); }));

    for (bool dark : {false, true}) {
        // Declared inside the scheme loop, so the comparisons below pair pictures of the same
        // scheme and a difference cannot come from light against dark.
        std::map<std::string, QImage> images;
        for (const Shot& shot : kShots) {
            // Built anew for each shot, so a change made by one entry does not leak into the next
            // entry's state.
            PlayerState state = playing();
            shot.change(state);
            model.setAppearance(dark, true);  // still frames: the same picture every run
            model.setState(state);
            model.navigate(QString::fromLatin1(shot.page));
            QCoreApplication::processEvents();  // polish and layout; grabbing renders the frame
            const QImage image = window.grabWindow();
            const std::string name = std::string("popover-") + shot.name + (dark ? "-dark" : "-light") + ".png";
            // Saved before the checks, so a picture that fails them is still on disk to look at.
            ASSERT_TRUE(image.save(QString::fromStdString((folder / name).string()))) << name;

            EXPECT_EQ(image.size(), QSize(PopoverWindow::kWidth, PopoverWindow::kHeight)) << name;
            // A flat or blank panel has few colours; text edges and controls push the number well
            // past 60.
            EXPECT_GT(test::distinctColours(image), 60) << name;
            // Text above the footer: dark ink on the light panel, light ink on the dark one.
            EXPECT_GT(inkPixels(image.copy(0, 0, PopoverWindow::kWidth, PopoverWindow::kHeight - 50), dark), 400)
                << name;
            images[shot.name] = image;
        }
        // Each state draws something of its own.
        EXPECT_NE(images["player-auto"], images["player-manual"]);
        EXPECT_NE(images["player-auto"], images["paused"]);
        EXPECT_NE(images["player-auto"], images["ducked"]);
        EXPECT_NE(images["downloading"], images["error"]);
        EXPECT_NE(images["player-auto"], images["timers"]);
        // Compared with the manual picture, not the automatic one, so the difference has to come
        // from the timers and not from the mode.
        EXPECT_NE(images["player-manual"], images["timers-manual"]);
        // Both are on the details page, so the page alone cannot make them differ.
        EXPECT_NE(images["details"], images["model-switch-loading"]);
        EXPECT_NE(images["player-auto"], images["copy-path"]);
    }
    // Checked once after both schemes. Comparing with an empty vector makes a failure print the
    // warnings themselves.
    EXPECT_EQ(test::qmlWarnings(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvane::ui
