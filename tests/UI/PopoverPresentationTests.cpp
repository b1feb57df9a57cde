/*
 * Pushes player states through one model that feeds both a tray icon and a popover, and counts the
 * NOTIFY signals the model gives out. A single test walks through four phases: hidden, just
 * opened, shown and dismissed. The spies are emptied between phases, so a count covers only what
 * came after the last emptying.
 */
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>
#include <QQuickItem>
#include <QSignalSpy>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "UI/Tray/StatusBarController.h"
#include "UiTestSupport.h"

namespace orvane::ui {
namespace {

PlayerState playing(const std::string& nowPlaying) {
    PlayerState s;
    s.hasEngine = true;
    s.status.ready = true;
    s.status.station = "jazz";
    s.status.stationName = "Jazz";
    s.stations = {{"jazz", "Jazz", ""}, {"ambient", "Ambient", ""}};
    s.formattedNowPlaying = nowPlaying;
    return s;
}

// Spies on every NOTIFY signal of the model's properties, by name.
class NotifySpies {
public:
    explicit NotifySpies(PopoverModel* model) {
        const QMetaObject& meta = PopoverModel::staticMetaObject;
        std::set<int> seen;
        // Starting at propertyOffset() leaves out inherited properties, such as objectName from
        // QObject.
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            // Properties may share one NOTIFY signal. A second spy on it would count a single
            // emission twice, so an index already in the set is skipped.
            if (!property.hasNotifySignal() || !seen.insert(property.notifySignalIndex()).second) continue;
            spies_.push_back(std::make_unique<QSignalSpy>(model, property.notifySignal()));
        }
    }
    // Each signal heard since the last call, with how often.
    std::multiset<std::string> take() {
        std::multiset<std::string> heard;
        for (const auto& spy : spies_) {
            // The spy holds the full signature, so "statusChanged()" is cut at the bracket to
            // "statusChanged".
            const std::string name = spy->signal().left(spy->signal().indexOf('(')).toStdString();
            for (qsizetype i = 0; i < spy->count(); ++i) heard.insert(name);
            spy->clear();
        }
        return heard;
    }

private:
    std::vector<std::unique_ptr<QSignalSpy>> spies_;
};

bool viewShowsText(QQuickView& view, const QString& text) {
    for (QQuickItem* item : view.rootObject()->findChildren<QQuickItem*>()) {
        // isVisible() is also false when a parent is hidden, so text on a hidden page does not
        // match. An item without a text property gives an empty string.
        if (item->isVisible() && item->property("text").toString() == text) return true;
    }
    return false;
}

// While the popover is hidden the status ticks reach the tray icon and tooltip but none of
// the views' bindings; opening it brings the views up to date at once, each group once.
TEST(PopoverPresentation, AHiddenPopoverHearsNothingAndCatchesUpOnOpen) {
    test::uiApplication();
    test::RecordingCommands commands;
    PopoverModel model(&commands);
    StatusBarController statusBar(&model, &commands);
    ASSERT_FALSE(statusBar.popover().shown());
    NotifySpies spies(&model);
    const int tooltipsBefore = statusBar.tooltipUpdates();

    for (int tick = 1; tick <= 5; ++tick) {
        // The last tick, 5, gives "Warm Keys 65%", the text looked for once the popover is open.
        PlayerState s = playing("Warm Keys " + std::to_string(60 + tick) + "%");
        s.status.uptimeSeconds = tick;
        s.status.lastChunkMs = 400 + tick;
        s.volume = 1.0 - tick * 0.1;
        // Changing the sleep text while hidden leaves the timers group something to catch up on.
        if (tick >= 3) s.sleepText = "Stops in 12 min";
        model.setState(s);
    }
    EXPECT_EQ(spies.take(), std::multiset<std::string>{}) << "the hidden popover's views were driven";
    EXPECT_GT(statusBar.tooltipUpdates(), tooltipsBefore) << "the tray must still follow the state";

    statusBar.togglePopover();
    ASSERT_TRUE(test::waitFor([&] { return statusBar.popover().isVisible(); }));
    const std::multiset<std::string> onOpen = spies.take();
    for (const char* group : {"statusChanged", "stationsChanged", "timersChanged"}) {
        // Five hidden updates must arrive as one signal per group, not five.
        EXPECT_EQ(onOpen.count(group), 1u) << group;
    }
    EXPECT_TRUE(test::waitFor([&] { return viewShowsText(statusBar.popover(), "Warm Keys 65%"); }));

    // Shown, every tick reaches the views.
    model.setState(playing("Warm Keys 70%"));
    EXPECT_EQ(spies.take().count("statusChanged"), 1u);

    statusBar.popover().dismiss();
    ASSERT_TRUE(test::waitFor([&] { return !statusBar.popover().isVisible(); }));
    // Drops whatever dismissing gave out, so the next count belongs to the hidden updates alone.
    spies.take();
    model.setState(playing("Warm Keys 71%"));
    model.setAppearance(!model.dark(), model.reduceMotion());
    const std::multiset<std::string> hidden = spies.take();
    // Only the status and station groups must stay quiet; the appearance change just made may
    // signal.
    EXPECT_EQ(hidden.count("statusChanged") + hidden.count("stationsChanged"), 0u);
}

}  // namespace
}  // namespace orvane::ui
