#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QElapsedTimer>
#include <QPainter>
#include <QPropertyAnimation>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include "UI/Painted/AnimationClock.h"
#include "UI/Painted/CappedAnimationDriver.h"
#include "UI/Painted/FMTunerDialView.h"
#include "UI/Painted/LivePulseDot.h"
#include "UI/Painted/MiniWaveformView.h"
#include "UI/Painted/MoodAuraBackground.h"
#include "UI/Painted/MoodBlendRibbon.h"
#include "UI/Painted/TactileCircleButtonStyle.h"
#include "UI/Popover/StationTheme.h"
#include "UiTestSupport.h"

namespace orvane::ui {
namespace {

// One row of the palette table, with colour channels as fractions from 0 to 1. Primary is listed
// for both schemes, secondary for the dark one.
struct ThemeCase {
    const char* id;
    const char* frequency;
    double dial;
    double primaryLight[3];
    double primaryDark[3];
    double secondaryDark[3];
};

const ThemeCase kThemeCases[] = {
    {"warm-analog", "88.5", 0.10, {0.80, 0.44, 0.16}, {0.90, 0.56, 0.25}, {0.85, 0.38, 0.32}},
    {"lofi-hiphop", "91.3", 0.26, {0.77, 0.34, 0.32}, {0.88, 0.45, 0.42}, {0.82, 0.58, 0.34}},
    {"jazz", "94.7", 0.44, {0.71, 0.49, 0.14}, {0.86, 0.65, 0.25}, {0.76, 0.44, 0.30}},
    {"classical", "98.1", 0.62, {0.36, 0.40, 0.71}, {0.52, 0.57, 0.88}, {0.70, 0.50, 0.82}},
    {"ambient", "101.9", 0.78, {0.15, 0.54, 0.55}, {0.28, 0.73, 0.73}, {0.36, 0.58, 0.86}},
    {"acoustic", "105.5", 0.92, {0.28, 0.55, 0.35}, {0.44, 0.72, 0.50}, {0.78, 0.66, 0.34}},
    // Unknown ids, including another letter case, get the default dial and warm-analog's colours.
    {"Jazz", nullptr, 0, {0.80, 0.44, 0.16}, {0.90, 0.56, 0.25}, {0.85, 0.38, 0.32}},
    {"", nullptr, 0, {0.80, 0.44, 0.16}, {0.90, 0.56, 0.25}, {0.85, 0.38, 0.32}},
};

void expectColour(const QColor& colour, const double (&rgb)[3], const char* id) {
    EXPECT_NEAR(colour.redF(), rgb[0], 2e-5) << id;  // QColor keeps 16 bits a channel
    EXPECT_NEAR(colour.greenF(), rgb[1], 2e-5) << id;  // QColor keeps 16 bits a channel
    EXPECT_NEAR(colour.blueF(), rgb[2], 2e-5) << id;  // QColor keeps 16 bits a channel
    // Full opacity is the top of the stored range and comes back exactly, so it needs no
    // tolerance.
    EXPECT_EQ(colour.alphaF(), 1.0) << id;
}

TEST(StationTheme, PaletteForEveryStationAndScheme) {
    for (const ThemeCase& c : kThemeCases) {
        const auto light = StationTheme::palette(QString::fromUtf8(c.id), ColorScheme::light);
        const auto dark = StationTheme::palette(QString::fromUtf8(c.id), ColorScheme::dark);
        EXPECT_EQ(dark.frequency, light.frequency) << c.id;
        if (c.frequency != nullptr) {
            EXPECT_EQ(light.frequency, QString::fromUtf8(c.frequency)) << c.id;
            EXPECT_DOUBLE_EQ(light.dialPosition, c.dial) << c.id;
        }
        expectColour(light.primary, c.primaryLight, c.id);
        expectColour(dark.primary, c.primaryDark, c.id);
        expectColour(dark.secondary, c.secondaryDark, c.id);
    }
}

// A new station file used to get 99.9, the same as any other unknown one.
TEST(StationTheme, EveryListedStationHasAFrequencyOfItsOwn) {
    const QStringList listed{"warm-analog", "lofi-hiphop", "jazz", "classical", "ambient", "acoustic", "deep-focus",
                             "my-rock", "night-drive", "a", "b", "c", "d", "e", "f", "g"};
    QStringList seen;
    for (const QString& id : listed) {
        const auto p = StationTheme::palette(id, ColorScheme::light, listed);
        EXPECT_FALSE(seen.contains(p.frequency)) << id.toStdString() << " " << p.frequency.toStdString();
        seen.push_back(p.frequency);
        EXPECT_GE(p.frequency.toDouble(), 87.9) << id.toStdString();
        EXPECT_LE(p.frequency.toDouble(), 107.9) << id.toStdString();
        EXPECT_GT(p.dialPosition, 0.0);
        EXPECT_LT(p.dialPosition, 1.0);
        // The same station, the same frequency, every time.
        EXPECT_EQ(StationTheme::palette(id, ColorScheme::dark, listed).frequency, p.frequency);
    }
}

TEST(MiniWaveformView, BarHeightsFollowTheLevelsCappedAtTheTop) {
    // One static weight per bar. A bar's height is 3.5 + 14.5 · min(1, 0.95 · level^0.85 + 0.08 ·
    // weight).
    const std::vector<double> weights{0.68, 1.0, 0.85, 0.96, 0.62};
    // Level 1 with weight 1 is the tallest bar: the sum is capped at 1 before scaling.
    const auto full = MiniWaveformView::barHeights({1.0, 1.0, 1.0, 1.0, 1.0}, weights, 5, true, false, false);
    // 0.95 + 0.08 = 1.03 is cut to 1, which gives 3.5 + 14.5 = 18.
    EXPECT_DOUBLE_EQ(full[1], 18.0);
    EXPECT_DOUBLE_EQ(full[0], 18.0);  // 0.95 + 0.08 · 0.68 passes 1 too
    // 0.95 + 0.0496 = 0.9996 stays below the cap, so the height is about 17.994 and shows that the
    // cap does not round up.
    EXPECT_NEAR(full[4], 3.5 + 14.5 * (0.95 + 0.08 * 0.62), 1e-12);  // just under the cap
    // Silence leaves only the static part.
    const auto silent = MiniWaveformView::barHeights({0, 0, 0, 0, 0}, weights, 5, true, false, false);
    // The weight alone lifts the bar: 0.08 · 0.68 = 0.0544 of the 14.5 range, about 4.29 in all.
    EXPECT_DOUBLE_EQ(silent[0], 3.5 + 14.5 * 0.08 * 0.68);
    // A missing level counts as 0; levels outside 0…1 are clamped; the curve is a 0.85 power.
    const auto mixed = MiniWaveformView::barHeights({0.5, -2.0, 7.0}, weights, 5, true, false, false);
    // 0.5^0.85 is about 0.555, so the sum is about 0.581 and the bar about 11.93 high.
    EXPECT_NEAR(mixed[0], (0.95 * std::pow(0.5, 0.85) + 0.08 * 0.68) * 14.5 + 3.5, 1e-12);
    EXPECT_DOUBLE_EQ(mixed[1], 3.5 + 14.5 * 0.08 * 1.0);
    // Level 7 is first clamped to 1; then 0.95 + 0.08 · 0.85 = 1.018 meets the cap.
    EXPECT_DOUBLE_EQ(mixed[2], 18.0);
    // Three levels were passed for five bars, so the fourth bar gets the same height as in
    // silence.
    EXPECT_DOUBLE_EQ(mixed[3], 3.5 + 14.5 * 0.08 * 0.96);
}

TEST(MiniWaveformView, StillHeightsWhenPausedOrWithReducedMotion) {
    const std::vector<double> weights{0.68, 1.0, 0.85, 0.96, 0.62};
    const std::vector<double> loud{1, 1, 1, 1, 1};
    // While paused, the bars stay at the 3.5 base, even with full levels and large weights.
    for (double h : MiniWaveformView::barHeights(loud, weights, 5, false, false, false)) EXPECT_DOUBLE_EQ(h, 3.5);
    // Reduced motion ignores the levels and draws a fixed shape from the weights: 5 + 7 · 0.68 =
    // 9.76 for the first bar.
    const auto still = MiniWaveformView::barHeights(loud, weights, 5, true, false, true);
    const auto stillDucked = MiniWaveformView::barHeights(loud, weights, 5, true, true, true);
    for (std::size_t i = 0; i < weights.size(); ++i) {
        EXPECT_DOUBLE_EQ(still[i], 5 + 7 * weights[i]);
        // Ducking shrinks the part above 5 and leaves the 5 alone, so the first bar drops from
        // 9.76 to 7.142.
        EXPECT_DOUBLE_EQ(stillDucked[i], 5 + 7 * weights[i] * 0.45);
    }
    // No more bars than static weights.
    EXPECT_EQ(MiniWaveformView::barHeights(loud, weights, 9, true, false, false).size(), 5u);
    EXPECT_DOUBLE_EQ(MiniWaveformView::barOpacity(true, false), 0.95);
    EXPECT_DOUBLE_EQ(MiniWaveformView::barOpacity(true, true), 0.55);
    // Paused wins over ducked: with both, the opacity is 0.35 and not 0.55.
    EXPECT_DOUBLE_EQ(MiniWaveformView::barOpacity(false, true), 0.35);
}

TEST(MoodBlendRibbon, SegmentsShareTheWidthWithGapsAndAMinimum) {
    struct Case {
        std::vector<double> weights;
        double width;
        std::vector<std::pair<double, double>> expected;  // x, width
    };
    // The gaps come off the width first, then the rest is split by weight over the total. For
    // weights 2, 1, 1 in 104, two gaps leave 100, split 50, 25 and 25, and each start adds the
    // widths and gaps before it. The 6-point minimum is not taken from the other segments, so the
    // row with 0.9 and 0.0 ends at 106 in a width of 100.
    const Case cases[] = {
        {{}, 100, {}},
        {{0.7}, 100, {{0, 100}}},                       // one segment, no gap
        {{0.5, 0.5}, 100, {{0, 49}, {51, 49}}},         // one 2-point gap
        {{0.9, 0.0}, 100, {{0, 98}, {100, 6}}},         // a weight of 0 is still 6 wide
        {{0.0, 0.0}, 50, {{0, 6}, {8, 6}}},             // total floored at 0.001
        {{2, 1, 1}, 104, {{0, 50}, {52, 25}, {79, 25}}},  // weights need not sum to 1
    };
    for (const Case& c : cases) {
        const auto segments = MoodBlendRibbon::layout(c.weights, c.width);
        // The sizes must agree before the loop, which indexes both lists.
        ASSERT_EQ(segments.size(), c.expected.size());
        for (std::size_t k = 0; k < segments.size(); ++k) {
            EXPECT_NEAR(segments[k].x, c.expected[k].first, 1e-9) << k;
            EXPECT_NEAR(segments[k].width, c.expected[k].second, 1e-9) << k;
        }
    }
}

TEST(MoodBlendRibbon, GlidesOnlyWhenTheRoundedPercentagesChange) {
    test::uiApplication();
    // Two segments whose weights add up to 1, so one number moves both percentages.
    const auto segments = [](double a) {
        return QVariantList{QVariantMap{{"id", "keys"}, {"weight", a}}, QVariantMap{{"id", "rain"}, {"weight", 1 - a}}};
    };
    // Halves round up: 62.5 gives 63 and 37.5 gives 38, so the percentages in a key may add up to
    // 101. The id is part of the key, so another mood at the same share counts as a change.
    EXPECT_EQ(MoodBlendRibbon::animationKey(segments(0.625)), (QStringList{"63-keys", "38-rain"}));
    MoodBlendRibbon ribbon;
    ribbon.setSegments(segments(0.60));
    EXPECT_FALSE(ribbon.animating());  // the first list is drawn as it is
    // 60.1 and 39.9 still round to 60 and 40, so the key is the same as before.
    ribbon.setSegments(segments(0.601));
    EXPECT_FALSE(ribbon.animating());  // same percentages
    ribbon.setSegments(segments(0.70));
    EXPECT_TRUE(ribbon.animating());
    // The glide to 70 has just started here. With reduced motion on, a list with new percentages
    // must leave nothing running.
    ribbon.setProperty("reduceMotion", true);
    ribbon.setSegments(segments(0.30));
    EXPECT_FALSE(ribbon.animating());
}

TEST(FMTunerDialView, NeedleStaysTwoPointsInside) {
    const double w = 288;
    EXPECT_DOUBLE_EQ(FMTunerDialView::needleX(0, w), 2);
    EXPECT_DOUBLE_EQ(FMTunerDialView::needleX(1, w), w - 2);
    EXPECT_DOUBLE_EQ(FMTunerDialView::needleX(-3, w), 2);
    EXPECT_DOUBLE_EQ(FMTunerDialView::needleX(4, w), w - 2);
    // The limits clamp the position and do not rescale it: 0.44 · 288 = 126.72 is used as it is.
    EXPECT_DOUBLE_EQ(FMTunerDialView::needleX(0.44, w), 0.44 * w);
}

TEST(FMTunerDialView, EveryFourthTickIsMajor) {
    // With 290 the 25 ticks stand 288 / 24 = 12 points apart, at 0.5, 12.5 and so on up to 288.5.
    const double w = 290;
    const auto ticks = FMTunerDialView::ticks(w, 25);
    ASSERT_EQ(ticks.size(), 25u);
    for (int i = 0; i < 25; ++i) {
        // Indices 0 and 24 are both multiples of 4, so the strip starts and ends with a major
        // tick.
        const bool major = i % 4 == 0;
        EXPECT_DOUBLE_EQ(ticks[i].x, (w - 2) * i / 24 + 0.5) << i;
        EXPECT_DOUBLE_EQ(ticks[i].height, major ? 7 : 4) << i;
        EXPECT_DOUBLE_EQ(ticks[i].opacity, major ? 0.24 : 0.12) << i;
    }
    EXPECT_DOUBLE_EQ(ticks.back().x, w - 1.5);  // the last tick's right edge meets the strip's
    // Spacing divides by the count less one, so a single tick has no spacing and the list is
    // empty.
    EXPECT_TRUE(FMTunerDialView::ticks(w, 1).empty());
}

TEST(MoodAuraBackground, GlowsAtRestAndInMotion) {
    const double w = 316, h = 412;
    // Time 0 is the resting picture. The last flag picks the scheme's base strength: 0.17 here,
    // 0.10 in the calls further down.
    const auto still = MoodAuraBackground::glows(w, h, 0, true, false, true);
    EXPECT_DOUBLE_EQ(still[0].centre.x(), w * 0.24);
    EXPECT_DOUBLE_EQ(still[0].centre.y(), h * 0.16);
    // Both radii are fractions of the width, so the height moves the glows without resizing them.
    EXPECT_DOUBLE_EQ(still[0].radius, 0.58 * w);
    EXPECT_DOUBLE_EQ(still[0].opacity, 0.17);
    // The second glow has phase offsets of 1.4 and 0.8, so even at time 0 it stands off its
    // middle, at about 0.795 of the width and 0.216 of the height.
    EXPECT_NEAR(still[1].centre.x(), w * (0.78 + 0.09 * std::cos(1.4)), 1e-12);
    EXPECT_NEAR(still[1].centre.y(), h * (0.18 + 0.05 * std::sin(0.8)), 1e-12);
    EXPECT_DOUBLE_EQ(still[1].radius, 0.52 * w);
    EXPECT_NEAR(still[1].opacity, 0.17 * 0.82, 1e-12);
    // At 0.42 t = π/2 the first glow is furthest right.
    const double t = std::acos(0.0) / 0.42;
    // The sine is 1 at this time, which adds the full swing of 0.10 to the resting 0.24.
    EXPECT_NEAR(MoodAuraBackground::glows(w, h, t, true, false, false)[0].centre.x(), w * 0.34, 1e-9);
    // Strength: base by scheme times level by state.
    EXPECT_DOUBLE_EQ(MoodAuraBackground::glows(w, h, 0, false, false, false)[0].opacity, 0.45 * 0.10);
    // Ducked keeps 0.55 of the base and paused 0.45, so a ducked glow is still a little stronger
    // than a paused one.
    EXPECT_DOUBLE_EQ(MoodAuraBackground::glows(w, h, 0, true, true, false)[0].opacity, 0.55 * 0.10);
    EXPECT_DOUBLE_EQ(MoodAuraBackground::glows(w, h, 0, true, false, false)[0].opacity, 0.10);
}

TEST(LivePulseDot, PulseBreathesOnlyWhileRunning) {
    // Without running, the time is ignored and the pulse rests at its maximum.
    EXPECT_DOUBLE_EQ(LivePulseDot::pulse(123.0, false), 1.0);
    const double peak = std::acos(0.0) / 2.2;  // sin(2.2 t) = 1
    EXPECT_NEAR(LivePulseDot::pulse(peak, true), 1.0, 1e-12);
    // At three times the peak time the sine is −1, the low point of the breath. It stays at 0.10,
    // so the pulse never reaches 0 here.
    EXPECT_NEAR(LivePulseDot::pulse(3 * peak, true), 0.10, 1e-12);
    EXPECT_DOUBLE_EQ(LivePulseDot::haloOpacity(1.0), 0.32);  // the steady halo
    EXPECT_TRUE(LivePulseDot::showsHalo(true, false));
    // Ducking removes the halo even though playback goes on.
    EXPECT_FALSE(LivePulseDot::showsHalo(true, true));
    EXPECT_FALSE(LivePulseDot::showsHalo(false, false));
    const QColor accent(10, 120, 200);
    EXPECT_EQ(LivePulseDot::coreColor(accent, Qt::gray, true, false), accent);
    // Ducked uses a fixed orange and ignores the accent passed in.
    EXPECT_EQ(LivePulseDot::coreColor(accent, Qt::gray, true, true), QColor(255, 149, 0));
    // The tolerance of 0.01 is wider than one step of an 8-bit alpha, 1/255.
    EXPECT_NEAR(LivePulseDot::coreColor(accent, Qt::gray, false, false).alphaF(), 0.4, 0.01);
}

TEST(TactileCircleButtonStyle, PressedFace) {
    EXPECT_DOUBLE_EQ(TactileCircleButtonStyle::face(true).scale, 0.91);
    EXPECT_DOUBLE_EQ(TactileCircleButtonStyle::face(true).opacity, 0.88);
    EXPECT_DOUBLE_EQ(TactileCircleButtonStyle::face(false).scale, 1.0);
    EXPECT_EQ(TactileCircleButtonStyle::animationMs(true), 0);
}

// Frame timers exist only while something moves in a shown window, at the capped rates.
// The aura is only as tall as its glows reach, so no glow may ever reach lower (it would be
// cut off at the item's foot), and the reach should not be much lower than they go.
TEST(MoodAuraBackground, GlowsNeverReachBelowTheItem) {
    for (const QSizeF area : {QSizeF(316, 438), QSizeF(316, 412), QSizeF(400, 300)}) {
        const double reach = MoodAuraBackground::reach(area.width(), area.height());
        double lowest = 0;
        for (double t = 0; t < 600; t += 0.01) {
            for (const auto& glow : MoodAuraBackground::glows(area.width(), area.height(), t, true, false, true)) {
                lowest = std::max(lowest, glow.centre.y() + glow.radius);
            }
        }
        EXPECT_LE(lowest, reach) << area.width() << "x" << area.height();
        EXPECT_GT(lowest, reach - 1.5) << area.width() << "x" << area.height();
    }
    test::uiApplication();
    MoodAuraBackground aura;
    aura.setWidth(316);
    aura.setAreaHeight(438);
    EXPECT_DOUBLE_EQ(aura.implicitHeight(), MoodAuraBackground::reach(316, 438));
    aura.setAreaHeight(100);  // an area lower than the reach: the whole of it
    EXPECT_DOUBLE_EQ(aura.implicitHeight(), 100);
}

// Frame timers exist only while something moves in a shown window, at the capped rates.
TEST(AnimatedItems, TimersRunOnlyWhilePlayingWithoutReducedMotion) {
    test::uiApplication();
    // The window is declared before the items and so outlives them. They join it through its
    // content item, which lets its visibility reach their clocks.
    QQuickWindow window;
    window.resize(100, 100);
    window.show();
    // The first three flags go in; the last three say which item's timer must then run.
    struct Case {
        bool playing, ducked, reduceMotion;
        bool aura, dot, bars;
    };
    // Ducking stops the dot's clock alone; reduced motion or a pause stops all three.
    const Case cases[] = {
        {true, false, false, true, true, true},
        {true, true, false, true, false, true},
        {true, false, true, false, false, false},
        {false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        MoodAuraBackground aura(window.contentItem());
        LivePulseDot dot(window.contentItem());
        MiniWaveformView bars(window.contentItem());
        // Setting by property name lets one loop serve three types. A name a type does not declare
        // would not fail here, as Qt just adds a dynamic property, so the timer checks have to
        // notice it.
        for (QObject* item : std::initializer_list<QObject*>{&aura, &dot, &bars}) {
            item->setProperty("isPlaying", c.playing);
            item->setProperty("isDucked", c.ducked);
            item->setProperty("reduceMotion", c.reduceMotion);
        }
        EXPECT_EQ(aura.animating(), c.aura) << c.playing << c.ducked << c.reduceMotion;
        EXPECT_EQ(dot.animating(), c.dot) << c.playing << c.ducked << c.reduceMotion;
        EXPECT_EQ(bars.animating(), c.bars) << c.playing << c.ducked << c.reduceMotion;
        // A hidden popover stops every clock; showing it again restarts them.
        window.hide();
        EXPECT_FALSE(aura.animating() || dot.animating() || bars.animating());
        // This also leaves the window shown for the next row.
        window.show();
        EXPECT_EQ(aura.animating(), c.aura);
    }
    EXPECT_EQ(AnimationClock(20, nullptr).intervalMs(), 50);
    // 1000 / 30 is 33.3 ms; the interval rounds up, because 33 ms would give slightly more than 30
    // frames a second.
    EXPECT_EQ(AnimationClock(30, nullptr).intervalMs(), 34);  // never faster than 30 a second
    EXPECT_EQ(AnimationClock(15, nullptr).intervalMs(), 67);
}

// Every moving item of a window redraws on the window's one clock, so the window renders at
// most 30 frames a second however many items move (three clocks of their own, ticking
// apart, made a frame on each of their ticks).
// The aura, counting its drawings.
struct CountedAura : MoodAuraBackground {
    using MoodAuraBackground::MoodAuraBackground;
    void paint(QPainter* painter) override {
        ++paints;
        MoodAuraBackground::paint(painter);
    }
    int paints = 0;
};

// The pulse dot, counting its drawings.
struct CountedDot : LivePulseDot {
    using LivePulseDot::LivePulseDot;
    void paint(QPainter* painter) override {
        ++paints;
        LivePulseDot::paint(painter);
    }
    int paints = 0;
};

TEST(AnimatedItems, AWindowRendersAtMostThirtyFramesASecondOnOneClock) {
    test::uiApplication();
    CappedAnimationDriver::installForApplication(AnimationClock::framesPerWindow);  // as the application does
    QQuickWindow window;
    window.resize(200, 200);
    window.show();
    CountedAura aura(window.contentItem());
    CountedDot dot(window.contentItem());
    MiniWaveformView bars(window.contentItem());
    for (QQuickItem* item : std::initializer_list<QQuickItem*>{&aura, &dot, &bars}) {
        item->setSize(QSizeF(200, 200));
        item->setProperty("isPlaying", true);
    }
    AnimationClock* clock = AnimationClock::of(&window);
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(window.findChildren<AnimationClock*>().size(), 1);
    EXPECT_TRUE(clock->running());
    EXPECT_EQ(clock->intervalMs(), 34);

    // A QML-style animation besides (a fade on the dial) moves on the same ticks.
    FMTunerDialView dial(window.contentItem());
    dial.setSize(QSizeF(100, 100));
    QPropertyAnimation fade(&dial, "opacity");
    fade.setStartValue(0.4);
    fade.setEndValue(1.0);
    fade.setDuration(400);
    fade.setLoopCount(-1);
    fade.start();

    int frames = 0, ticks = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    QObject::connect(clock, &AnimationClock::frame, [&] { ++ticks; });
    const int paintsBefore = aura.paints, dotPaintsBefore = dot.paints;
    QElapsedTimer elapsed;
    elapsed.start();
    QTest::qWait(1500);
    const double seconds = double(elapsed.elapsed()) / 1000.0;
    EXPECT_GT(frames, 0);
    EXPECT_LE(frames, static_cast<int>(std::ceil(30 * seconds)) + 2) << frames << " frames in " << seconds << " s";
    // The slow aura, the largest picture, is drawn on every sixth tick only (one paint at
    // each end of the counted stretch may belong to a tick outside it on a busy machine).
    EXPECT_GT(aura.paints - paintsBefore, 0);
    EXPECT_LE(aura.paints - paintsBefore, ticks / 6 + 2) << ticks << " ticks";
    // The dot's slow breath, on every second tick.
    EXPECT_GT(dot.paints - dotPaintsBefore, 0);
    EXPECT_LE(dot.paints - dotPaintsBefore, ticks / 2 + 2) << ticks << " ticks";

    fade.stop();
    // The clock runs while any item still moves, and stops with the last one.
    aura.setProperty("isPlaying", false);
    dot.setProperty("isPlaying", false);
    EXPECT_TRUE(clock->running());
    bars.setProperty("reduceMotion", true);
    EXPECT_FALSE(clock->running());
    bars.setProperty("reduceMotion", false);
    window.hide();
    EXPECT_FALSE(clock->running());
}

// While the clock runs, a change between two ticks (the model's properties arrive at their
// own times) waits for the next frame instead of making one in between; once nothing moves,
// a change is drawn at once again.
TEST(AnimatedItems, ChangesBetweenTicksWaitForTheNextFrame) {
    test::uiApplication();
    CappedAnimationDriver::installForApplication(AnimationClock::framesPerWindow);
    QQuickWindow window;
    window.resize(200, 200);
    window.show();
    MiniWaveformView bars(window.contentItem());
    bars.setSize(QSizeF(200, 100));
    bars.setProperty("isPlaying", true);
    AnimationClock* clock = AnimationClock::of(&window);
    ASSERT_TRUE(clock->running());

    // Something else in the window changes every 4 ms, far more often than the clock ticks.
    FMTunerDialView dial(window.contentItem());
    dial.setSize(QSizeF(100, 100));
    QTimer changes;
    changes.setInterval(4);
    QObject::connect(&changes, &QTimer::timeout, [&] { dial.setOpacity(dial.opacity() > 0.7 ? 0.6 : 0.8); });
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    changes.start();
    QElapsedTimer elapsed;
    elapsed.start();
    QTest::qWait(1500);
    const double seconds = double(elapsed.elapsed()) / 1000.0;
    EXPECT_GT(frames, 0);
    EXPECT_LE(frames, static_cast<int>(std::ceil(30 * seconds)) + 2) << frames << " frames in " << seconds << " s";
    changes.stop();

    // The clock stopped: the next change is drawn without waiting for a tick.
    bars.setProperty("reduceMotion", true);
    ASSERT_FALSE(clock->running());
    QTest::qWait(100);
    const int before = frames;
    dial.setOpacity(0.5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames > before; }, 5000)) << "no frame for a change while nothing moves";
}

// A hover-enabled item under the pointer, counting the hover moves it is sent.
struct HoverCounter : QQuickItem {
    explicit HoverCounter(QQuickItem* parent) : QQuickItem(parent) { setAcceptHoverEvents(true); }
    void hoverMoveEvent(QHoverEvent* event) override {
        ++moves;
        event->accept();
    }
    int moves = 0;
};

// Qt Quick sends the pointer's hover through the window again at the start of every frame in
// which an item has changed. The painted items change once their frame has begun, so a
// pointer resting over the playing popover is not sent a hover on every frame (a walk of
// every hover-enabled item, thirty times a second).
TEST(AnimatedItems, ARestingPointerIsNotSentAHoverEveryFrame) {
    test::uiApplication();
    CappedAnimationDriver::installForApplication(AnimationClock::framesPerWindow);
    QQuickWindow window;
    window.resize(200, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    HoverCounter control(window.contentItem());
    control.setSize(QSizeF(200, 200));
    CountedDot dot(window.contentItem());
    dot.setSize(QSizeF(10, 10));
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    QTest::mouseMove(&window, QPoint(100, 150));
    ASSERT_TRUE(QTest::qWaitFor([&] { return control.moves > 0; }, 5000)) << "the pointer's move reached no item";
    dot.setProperty("isPlaying", true);
    ASSERT_TRUE(dot.animating());
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames >= 3; }, 10000));
    const int movesBefore = control.moves, framesBefore = frames, paintsBefore = dot.paints;
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames >= framesBefore + 20; }, 20000)) << frames << " frames";
    EXPECT_GE(dot.paints - paintsBefore, 8) << "the dot moves on every second frame";
    EXPECT_LE(control.moves - movesBefore, 1) << frames - framesBefore << " frames";
}

TEST(MiniWaveformView, ReadsTheMeterOnlyForLiveFrames) {
    test::uiApplication();
    int reads = 0;
    // The view is given a pointer to the meter, so the meter is declared first and destroyed last.
    LevelMeter meter;
    meter.setProvider([&] {
        ++reads;
        return std::vector<double>{1, 1, 1, 1, 1};
    });
    MiniWaveformView bars;
    bars.setLevelsProvider(&meter);
    bars.setSize(QSizeF(22, 18));
    bars.setProperty("accent", QColor(Qt::black));
    QImage image(22, 18, QImage::Format_ARGB32_Premultiplied);
    // Paints by hand into a cleared image, with no window involved, so a read of the meter can be
    // tied to one paint and the pixels belong to the latest one.
    const auto paintOnce = [&] {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        bars.paint(&painter);
    };
    bars.setPlaying(true);
    // Reduced motion takes its heights from the weights, so playing alone must not cause a read.
    bars.setReduceMotion(true);
    paintOnce();
    EXPECT_EQ(reads, 0);
    bars.setPlaying(false);
    bars.setReduceMotion(false);
    paintOnce();
    EXPECT_EQ(reads, 0);
    // Now playing without reduced motion: one paint, one read.
    bars.setPlaying(true);
    paintOnce();
    EXPECT_EQ(reads, 1);
    // Level 1 fills the frame top to bottom in the middle bar's column.
    EXPECT_GT(qAlpha(image.pixel(10, 0)), 0);
    EXPECT_GT(qAlpha(image.pixel(10, 17)), 0);
}

}  // namespace
}  // namespace orvane::ui
