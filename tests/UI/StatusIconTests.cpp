/*
 * Checks the tray icon from the inside out: pace to tier, player status to icon kind and tooltip,
 * kind to stroke, and stroke to pixels. The status tests start from one playing status and change
 * a few fields per case, so an expected value shows which field wins. Stroke tests work in points
 * on a canvas 22 wide and 18 high with the mid line at y = 9; image tests scale those by the
 * device pixel ratio.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "UI/Tray/StatusIcon.h"
#include "UiTestSupport.h"

namespace orvane::ui {
namespace {

using Kind = IconState::Kind;

TEST(StatusIcon, PaceTiers) {
    // Tiers are fifths of the range, and a boundary belongs to the tier above it: 0.1999 gives 0,
    // 0.2 gives 1. NaN and negative paces fall to 0, and anything from 0.8 up stays at 4, even
    // 1.5.
    const std::pair<double, int> cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0}, {-0.1, 0}, {0.0, 0}, {0.1999, 0}, {0.2, 1}, {0.39, 1},
        {0.4, 2}, {0.6, 3}, {0.7999, 3}, {0.8, 4}, {1.0, 4}, {1.5, 4},
    };
    for (const auto& [pace, tier] : cases) EXPECT_EQ(StatusIcon::paceTier(pace), tier) << pace;
}

// The pace of 0.5 lies between 0.4 and 0.6, hence tier 2 in the unchanged "playing" case. Both the
// harmony summary and the now-playing text are set, so the tooltip cases can remove either.
TrayStatus playingStatus() {
    TrayStatus s;
    s.ready = true;
    s.stationName = "Jazz";
    s.currentPace = 0.5;
    s.formattedNowPlaying = "Warm Keys 63% \u00B7 Soft Rain 38%";
    s.harmonySummary = "D dorian \u00B7 ii\u2013V";
    return s;
}

TEST(StatusIcon, StatePrecedence) {
    // Cases that set two conditions at once pin the order: error, then downloading or not ready,
    // then paused, then ducked, then playing with its tier.
    struct Case {
        const char* name;
        std::function<void(TrayStatus&)> change;
        IconState expected;
    };
    const Case cases[] = {
        {"playing", [](TrayStatus&) {}, IconState::playing(2)},
        {"error wins over a download", [](TrayStatus& s) { s.connectionError = "boom"; s.isDownloadingModel = true; },
         IconState::of(Kind::error)},
        {"downloading while ready", [](TrayStatus& s) { s.isDownloadingModel = true; }, IconState::of(Kind::loading)},
        {"not ready", [](TrayStatus& s) { s.ready = false; s.paused = true; }, IconState::of(Kind::loading)},
        {"paused and ducked", [](TrayStatus& s) { s.paused = true; s.ducked = true; }, IconState::of(Kind::paused)},
        {"ducked", [](TrayStatus& s) { s.ducked = true; }, IconState::of(Kind::ducked)},
        {"fast pace", [](TrayStatus& s) { s.currentPace = 0.8; }, IconState::playing(4)},
    };
    for (const Case& c : cases) {
        TrayStatus s = playingStatus();
        c.change(s);
        EXPECT_EQ(StatusIcon::computeIconState(s), c.expected) << c.name;
    }
    // Tiers tell playing states apart; other kinds carry none.
    EXPECT_FALSE(IconState::playing(1) == IconState::playing(2));
    // A leftover tier of 3 must not make a paused state unequal to a plain one.
    EXPECT_TRUE((IconState{Kind::paused, 3}) == IconState::of(Kind::paused));
}

TEST(StatusIcon, Tooltips) {
    // Expected on its own line when playing, paused or ducked, and absent for errors, downloads
    // and warming up.
    const QString hint = "\nClick to open \u00B7 Right-click to play/pause";
    struct Case {
        const char* name;
        std::function<void(TrayStatus&)> change;
        QString expected;
    };
    const Case cases[] = {
        {"error during a download",
         [](TrayStatus& s) {
             // With both fields set, the error text must win and the download must leave no trace.
             s.connectionError = "Could not load stations: bad file";
             s.isDownloadingModel = true;
         },
         "Orvane \u00B7 Could not load stations: bad file"},
        {"download without a message", [](TrayStatus& s) { s.isDownloadingModel = true; },
         "Orvane \u00B7 Downloading model\u2026"},
        {"download with a message",
         [](TrayStatus& s) {
             s.isDownloadingModel = true;
             s.downloadMessage = "Downloading 40%";
         },
         "Orvane \u00B7 Downloading 40%"},
        {"warming up", [](TrayStatus& s) { s.ready = false; }, "Orvane \u00B7 Warming up\u2026"},
        {"paused", [](TrayStatus& s) { s.paused = true; s.ducked = true; }, "Orvane \u00B7 Jazz \u00B7 Paused" + hint},
        {"paused without a station",
         [](TrayStatus& s) {
             // An empty station drops out together with its separator, leaving one dot between
             // "Orvane" and "Paused".
             s.paused = true;
             s.stationName.clear();
         },
         "Orvane \u00B7 Paused" + hint},
        {"ducked", [](TrayStatus& s) { s.ducked = true; }, "Orvane \u00B7 Jazz \u00B7 Ducked (Mic Active)" + hint},
        {"playing with the guide",
         [](TrayStatus&) {},
         "Orvane \u00B7 Jazz \u00B7 D dorian \u00B7 ii\u2013V \u00B7 Warm Keys 63% \u00B7 Soft Rain 38%" + hint},
        {"guide off hides the summary", [](TrayStatus& s) { s.harmonicGuideEnabled = false; },
         "Orvane \u00B7 Jazz \u00B7 Warm Keys 63% \u00B7 Soft Rain 38%" + hint},
        {"a notice under the playing line",
         [](TrayStatus& s) { s.notices = {"Your choices will not be remembered."}; },
         "Orvane \u00B7 Jazz \u00B7 D dorian \u00B7 ii\u2013V \u00B7 Warm Keys 63% \u00B7 Soft Rain 38%\nYour choices will not "
         "be remembered." + hint},
        {"nothing to say",
         [](TrayStatus& s) {
             // With each part empty, the name stands alone with no trailing separator before the
             // hint.
             s.stationName.clear();
             s.harmonySummary.clear();
             s.formattedNowPlaying.clear();
         },
         "Orvane" + hint},
        {"with the timers",
         [](TrayStatus& s) {
             // The guide is off to keep the line short; the focus text comes before the sleep text
             // whichever was set first.
             s.harmonicGuideEnabled = false;
             s.sleepText = "Stops in 12 min";
             s.focusText = "Focus \u00B7 31 min left";
         },
         "Orvane \u00B7 Jazz \u00B7 Warm Keys 63% \u00B7 Soft Rain 38% \u00B7 Focus \u00B7 31 min left \u00B7 Stops in 12 min" +
             hint},
        {"paused with a timer", [](TrayStatus& s) { s.paused = true; s.sleepText = "Stops in 3 min"; },
         "Orvane \u00B7 Jazz \u00B7 Paused \u00B7 Stops in 3 min" + hint},
        {"a host that draws the menu", [](TrayStatus& s) { s.rightClickShowsMenu = true; s.paused = true; },
         "Orvane \u00B7 Jazz \u00B7 Paused\nClick to open \u00B7 Right-click for Play/Pause and more"},
    };
    for (const Case& c : cases) {
        TrayStatus s = playingStatus();
        c.change(s);
        EXPECT_EQ(StatusIcon::computeTooltip(s), c.expected) << c.name;
    }
}

TEST(StatusIcon, WaveGrowsWithTheTierBetweenFixedEnds) {
    // Peak height in points for tiers 0 to 4. A wave can reach that far both above and below the
    // mid line, so tier 2 may be at most 9.6 high.
    const double amplitudes[] = {2.4, 3.6, 4.8, 5.9, 6.8};
    double lastHeight = 0;
    for (int tier = 0; tier < 5; ++tier) {
        const auto stroke = StatusIcon::strokeFor(IconState::playing(tier));
        EXPECT_DOUBLE_EQ(stroke.lineWidth, 1.65);
        const QPainterPath& path = stroke.path;
        // One starting point and 96 segments, so the last index is 96 and a step is 1/96 of the
        // width.
        ASSERT_EQ(path.elementCount(), 97);
        // Running from 2 to 20 leaves a margin of 2 points on either side of the 22-point canvas.
        EXPECT_EQ(path.elementAt(0).x, 2.0);
        EXPECT_EQ(path.elementAt(0).y, 9.0);
        EXPECT_NEAR(path.elementAt(96).x, 20.0, 1e-12);
        EXPECT_NEAR(path.elementAt(96).y, 9.0, 1e-9);  // the envelope pins the end to the mid line
        const QRectF bounds = path.boundingRect();
        EXPECT_LE(bounds.height(), 2 * amplitudes[tier] + 1e-9) << tier;
        // Strict growth from tier to tier, beginning above 0, so a flat line or two equal tiers
        // fail.
        EXPECT_GT(bounds.height(), lastHeight) << tier;
        lastHeight = bounds.height();
    }
    // The first sample: t = 1/96, y measured upward from the bottom edge.
    const double t = 1.0 / 96;
    // Envelope times amplitude times one full cycle. Here the envelope is about 0.0852 and the
    // sine about 0.0654, so `up` is about 0.0134 and the expected y, flipped to count downward,
    // about 8.9866.
    const double up = std::pow(std::sin(M_PI * t), 0.72) * 2.4 * std::sin(2 * M_PI * 1.0 * t);
    EXPECT_NEAR(StatusIcon::strokeFor(IconState::playing(0)).path.elementAt(1).y, 18 - (9 + up), 1e-12);

    const auto ducked = StatusIcon::strokeFor(IconState::of(Kind::ducked));
    EXPECT_DOUBLE_EQ(ducked.lineWidth, 1.55);
    // Below the slowest wave's limit of 4.8, so ducking looks calmer than any playing tier is
    // allowed to.
    EXPECT_LE(ducked.path.boundingRect().height(), 4.0 + 1e-9);
}

TEST(StatusIcon, LinesForLoadingAndPaused) {
    const auto loading = StatusIcon::strokeFor(IconState::of(Kind::loading));
    EXPECT_TRUE(loading.dashed);
    // A path's bounds leave out the pen width, so a level line has height 0. This one runs from x
    // = 2 to 20, the paused one from 3 to 19.
    EXPECT_EQ(loading.path.boundingRect(), QRectF(2, 9, 18, 0));
    const auto paused = StatusIcon::strokeFor(IconState::of(Kind::paused));
    EXPECT_FALSE(paused.dashed);
    EXPECT_EQ(paused.path.boundingRect(), QRectF(3, 9, 16, 0));
    EXPECT_DOUBLE_EQ(paused.lineWidth, 1.6);
}

// How many separate runs of ink lie along the mid row.
int inkRuns(const QImage& image, int row) {
    int runs = 0;
    bool inside = false;
    for (int x = 0; x < image.width(); ++x) {
        const bool ink = qAlpha(image.pixel(x, row)) > 128;
        if (ink && !inside) ++runs;
        inside = ink;
    }
    return runs;
}

TEST(StatusIcon, RenderedImages) {
    test::uiApplication();
    for (double ratio : {1.0, 2.0}) {
        const QImage paused = StatusIcon::renderIcon(IconState::of(Kind::paused), ratio, Qt::black);
        // Ratio 2 turns 22 by 18 points into 44 by 36 pixels, and the mid line moves from row 9 to
        // row 18.
        EXPECT_EQ(paused.size(), QSize(int(22 * ratio), int(18 * ratio)));
        EXPECT_EQ(paused.devicePixelRatio(), ratio);
        EXPECT_EQ(inkRuns(paused, int(9 * ratio)), 1);
        // Nothing far from the line.
        EXPECT_EQ(qAlpha(paused.pixel(int(11 * ratio), int(3 * ratio))), 0);
    }
    // Dashes: 2.2 on and 2.6 off across 18 points, round caps, give several runs.
    const QImage loading = StatusIcon::renderIcon(IconState::of(Kind::loading), 4.0, Qt::black);
    // Row 36 is the mid line at ratio 4. One dash and gap take 4.8 points, so from the left end
    // dashes start at 0, 4.8, 9.6 and 14.4: four runs.
    EXPECT_GE(inkRuns(loading, 36), 4);
    // The fastest wave reaches far above and below the mid line; the slowest does not.
    const QImage fast = StatusIcon::renderIcon(IconState::playing(4), 2.0, Qt::black);
    const QImage slow = StatusIcon::renderIcon(IconState::playing(0), 2.0, Qt::black);
    const auto rowsWithInk = [](const QImage& image) {
        int rows = 0;
        for (int y = 0; y < image.height(); ++y) {
            bool any = false;
            // A lower bar than the one for runs, so fainter edge pixels count towards the height.
            for (int x = 0; x < image.width(); ++x) any = any || qAlpha(image.pixel(x, y)) > 64;
            rows += any ? 1 : 0;
        }
        return rows;
    };
    // At ratio 2 this is 24 rows, or 6 points on each side of the mid line; the top tier's limit
    // is 6.8.
    EXPECT_GT(rowsWithInk(fast), 2 * 2 * 6.0);
    // Twice the amplitude of 2.4, plus 2.5 points for the stroke's own width and soft edges: 14.6,
    // so at most 14 rows.
    EXPECT_LT(rowsWithInk(slow), 2 * (2 * 2.4 + 2.5));
    // The error state shows the warning symbol in the ink colour.
    const QImage error = StatusIcon::renderIcon(IconState::of(Kind::error), 2.0, QColor(200, 0, 0));
    EXPECT_GT(test::pixelsUnlike(error, QColor(0, 0, 0, 0)), 40);
}

}  // namespace
}  // namespace orvane::ui
