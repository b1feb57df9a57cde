/*
 * Drives the popover's QML views with synthetic mouse and key events and checks which controller
 * calls come out. Each interaction test builds a recorder for the calls, a model that reports to
 * it and a window on that model, mostly with a prepared player state. Items are found by object
 * name in the visual tree and clicked or dragged at their place in the window. Events are
 * delivered synchronously, so results are mostly read straight after a click, while waitFor covers
 * what needs the window system or a layout pass. The last test checks only the arithmetic that
 * places the window.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

#include <algorithm>
#include <functional>

#include <QMouseEvent>
#include <QQuickItem>

#include "UI/Popover/PopoverWindow.h"
#include "UiTestSupport.h"

namespace orvane::ui {
namespace {

// The common starting point: an engine that is ready, three stations with "jazz" playing, and half
// volume. Cases change only what they are about, so a new field that disables controls by default
// has to be set here too.
PlayerState readyState() {
    PlayerState s;
    s.hasEngine = true;
    s.status.ready = true;
    s.status.station = "jazz";
    s.status.weights = {{"warm_keys", 0.6}, {"soft_rain", 0.4}};
    s.stations = {{"jazz", "Jazz", ""}, {"ambient", "Ambient", ""}, {"classical", "Classical", ""}};
    s.volume = 0.5;
    return s;
}

// The same text goes into both error fields. The small model counts as downloaded, which lets the
// view offer it in place of the failed one.
void failedBaseDownload(PlayerState& s) {
    s.selectedModel = "mrt2_base";
    s.smallModelDownloaded = true;
    s.downloadError = s.connectionError = "Could not download mrt2_base.mlxfn";
}

// Searches the visual tree (what Loaders create hangs there, not always among QObject children).
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        // Depth first: the first match in child order wins, so a name used twice gives the earlier
        // item. Null means that no item in the tree has the name.
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

// `buttons` are the buttons held down after the event: left for a press and a move, none for a
// release. The button that caused the event is a separate argument, and a move has none.
void send(QQuickWindow& window, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, window.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    // sendEvent returns after the window has handled the event, so callers can check the outcome
    // at once. It goes straight to the window, so the real pointer is not moved.
    QCoreApplication::sendEvent(&window, &event);
}

// Presses at `from` (a fraction of the item's width, at mid height), drags to `to`, releases.
void drag(QQuickWindow& window, QQuickItem* item, double from, double to) {
    // `item` must not be null. Its position is mapped afresh for each event, in the scene
    // coordinates that the window's mouse events use.
    const auto point = [&](double f) { return item->mapToScene(QPointF(item->width() * f, item->height() / 2)); };
    send(window, QEvent::MouseButtonPress, point(from), Qt::LeftButton);
    // Moves in four equal steps: from 0.1 to 0.6 they land at 0.225, 0.35, 0.475 and 0.6. The
    // product is a double before the division, so no step is rounded away.
    for (int step = 1; step <= 4; ++step) {
        send(window, QEvent::MouseMove, point(from + (to - from) * step / 4), Qt::LeftButton);
    }
    send(window, QEvent::MouseButtonRelease, point(to), Qt::NoButton);
}

// With both ends at 0.5 the moves stay on the item's centre, so press and release hit the same
// point.
void click(QQuickWindow& window, QQuickItem* item) { drag(window, item, 0.5, 0.5); }

// Each control of the views, clicked with the mouse, makes its one call (or none when the
// rules disable it), and the views raise no QML warning on the way.
TEST(PopoverControls, ClicksReachTheController) {
    test::uiApplication();
    struct Case {
        const char* control;
        std::function<void(PlayerState&)> change;
        std::vector<std::string> calls;
        const char* page;
    };
    // An empty list of calls means the click must not reach the controller, either because the
    // control is disabled or because it only changes the page. The mute button treats a nearly
    // silent volume as muted: at 0.5 it pushes 0, at 0.005 it pushes 1.
    const Case cases[] = {
        {"playButton", [](PlayerState&) {}, {"setPaused(true)"}, "player"},
        {"playButton", [](PlayerState& s) { s.userPaused = s.status.paused = true; }, {"setPaused(false)"}, "player"},
        {"playButton", [](PlayerState& s) { s.status.ready = false; }, {}, "player"},
        {"previousButton", [](PlayerState&) {}, {"stepStation(-1)"}, "player"},
        {"nextButton", [](PlayerState&) {}, {"stepStation(1)"}, "player"},
        {"nextButton", [](PlayerState& s) { s.stations.resize(1); }, {}, "player"},
        {"muteButton", [](PlayerState&) {}, {"pushVolume(0)"}, "player"},
        {"muteButton", [](PlayerState& s) { s.volume = 0.005; }, {"pushVolume(1)"}, "player"},
        {"option-Manual", [](PlayerState&) {}, {"setMode(Manual)"}, "player"},
        {"detailsRow", [](PlayerState&) {}, {}, "details"},
        {"stationCard", [](PlayerState&) {}, {}, "stations"},
        {"stationCard", [](PlayerState& s) { s.stations.clear(); }, {}, "player"},
        {"editStationButton", [](PlayerState&) {}, {"openStationFile()"}, "player"},
        {"startEngineButton", [](PlayerState& s) { s.connectionError = "Engine stopped"; }, {"launchSelectedModel()"},
         "player"},
        // A failed Base download is no dead end: Small beside Retry, and the model picker.
        {"useSmallModelButton", failedBaseDownload, {"selectModel(mrt2_small)"}, "player"},
        {"errorDetailsRow", failedBaseDownload, {}, "details"},
    };
    for (const Case& c : cases) {
        // Everything is made anew for each case, so neither the page nor recorded calls carry
        // over. The recorder comes first and the window last, so each object outlives the one that
        // points to it.
        test::RecordingCommands commands;
        PopoverModel model(&commands);
        model.setAppearance(false, true);
        PlayerState state = readyState();
        c.change(state);
        model.setState(state);
        PopoverWindow window(&model);
        window.show();
        // Mouse positions depend on the layout, so nothing is clicked before the window is on
        // screen.
        ASSERT_TRUE(test::waitFor([&] { return window.isExposed(); }));
        QQuickItem* control = findItem(window.rootObject(), c.control);
        ASSERT_NE(control, nullptr) << c.control;
        // A hidden item can still be found in the tree. Without this check, a case that expects no
        // call would pass for a control the user cannot even see.
        ASSERT_TRUE(control->isVisible()) << c.control;
        click(window, control);
        // Compares the whole list, so a second or an unwanted call fails the case as well as a
        // missing one.
        EXPECT_EQ(commands.calls, c.calls) << c.control;
        EXPECT_EQ(model.page(), c.page) << c.control;
    }
    // Checked once after all cases. Comparing with an empty list makes a failure print the
    // warnings themselves.
    EXPECT_EQ(test::qmlWarnings(), std::vector<std::string>{});
}

// The "Stop After" and "Focus Session" chips open their menus of times: a preset, the way
// to end a running one, and a custom number of minutes each make their one call.
TEST(PopoverControls, TimerChipsChooseTimesFromTheirMenus) {
    test::uiApplication();
    struct Case {
        const char* chip;
        std::vector<const char*> clicks;  // in the menu, then in the custom popup
        std::function<void(PlayerState&)> change;
        std::vector<std::string> calls;
    };
    // The menus name minutes and the calls carry seconds: "sleepTimer-30" gives 30 * 60 = 1800,
    // and the custom 45 minutes give 2700. Turning a timer off is sent as 0, and only when its
    // text shows that one is running.
    const Case cases[] = {
        {"sleepTimer", {"sleepTimer-30"}, [](PlayerState&) {}, {"setSleepTimer(1800)"}},
        {"sleepTimer", {"sleepTimer-90"}, [](PlayerState&) {}, {"setSleepTimer(5400)"}},
        {"sleepTimer", {"sleepTimer-off"}, [](PlayerState& s) { s.sleepText = "Stops in 12 min"; }, {"setSleepTimer(0)"}},
        {"sleepTimer", {"sleepTimer-off"}, [](PlayerState&) {}, {}},  // nothing to turn off
        {"focusSession", {"focusSession-50"}, [](PlayerState&) {}, {"startFocusSession(3000)"}},
        {"focusSession", {"focusSession-off"}, [](PlayerState& s) { s.focusText = "Focus \u00b7 3 min left"; },
         {"startFocusSession(0)"}},
        {"focusSession", {"focusSession-custom", "focusSession-start"}, [](PlayerState&) {}, {"startFocusSession(2700)"}},
    };
    for (const Case& c : cases) {
        // Several cases share a chip, so the last click is added to tell them apart in a failure
        // message.
        SCOPED_TRACE(std::string(c.chip) + " " + c.clicks.back());
        test::RecordingCommands commands;
        PopoverModel model(&commands);
        model.setAppearance(false, true);
        PlayerState state = readyState();
        c.change(state);
        model.setState(state);
        PopoverWindow window(&model);
        window.show();
        ASSERT_TRUE(test::waitFor([&] { return window.isExposed(); }));
        QQuickItem* chip = findItem(window.rootObject(), c.chip);
        ASSERT_NE(chip, nullptr);
        click(window, chip);
        for (const char* name : c.clicks) {
            QQuickItem* item = nullptr;
            ASSERT_TRUE(test::waitFor([&] {
                // Searches from the window's content item and not from the root object, because an
                // open popup hangs beside the root object in the tree.
                item = findItem(window.contentItem(), name);
                // An item may exist before its menu is laid out and fully shown. A click before it
                // has a width would miss it, so the size and opacity are awaited too.
                return item && item->isVisible() && item->opacity() == 1.0 && item->width() > 0;
            })) << name;
            if (std::string(name).ends_with("-start")) {
                QQuickItem* minutes = findItem(window.contentItem(), QString::fromLatin1(c.chip) + "-minutes");
                ASSERT_NE(minutes, nullptr);
                // Sets the number directly instead of typing it. It has to happen before the start
                // button is clicked, which sends the value held at that moment.
                minutes->setProperty("value", 45);
            }
            click(window, item);
        }
        EXPECT_EQ(commands.calls, c.calls);
    }
    EXPECT_EQ(test::qmlWarnings(), std::vector<std::string>{});
}

// A manual slider writes while it moves and pushes once, on release; the volume slider
// pushes every move.
TEST(PopoverControls, SlidersWriteWhileMovingAndPushOnRelease) {
    test::uiApplication();
    test::RecordingCommands commands;
    PopoverModel model(&commands);
    model.setAppearance(false, true);
    PlayerState state = readyState();
    state.mode = "Manual";
    state.anchorIDs = {"warm_keys", "soft_rain"};
    // The dragged weight starts at zero, so the value checked at the end can only come from the
    // drag.
    state.manualWeights = {{"warm_keys", 1.0}, {"soft_rain", 0.0}};
    model.setState(state);
    PopoverWindow window(&model);
    window.show();
    ASSERT_TRUE(test::waitFor([&] { return window.isExposed(); }));

    QQuickItem* slider = findItem(window.rootObject(), "weight-soft_rain");
    ASSERT_NE(slider, nullptr);
    drag(window, slider, 0.1, 0.6);
    // At least one write while moving and the push at the end. This also guards the loop below,
    // which leaves out the last call.
    ASSERT_GE(commands.calls.size(), 2u);
    EXPECT_EQ(commands.calls.back(), "pushManualWeights()");
    EXPECT_EQ(std::count(commands.calls.begin(), commands.calls.end(), "pushManualWeights()"), 1);
    for (std::size_t i = 0; i + 1 < commands.calls.size(); ++i) {
        // rfind with position 0 finds the text only at the very start, so a result of 0 means
        // "begins with". The written weights themselves are left open, as they depend on the
        // slider's geometry.
        EXPECT_EQ(commands.calls[i].rfind("setManualWeight(soft_rain,", 0), 0u) << commands.calls[i];
    }
    const double weight = model.state().manualWeights.at("soft_rain");
    // The drag ends at 0.6 of the item's width, but the handle's size can shift the value a
    // little, so a range around 0.6 is accepted.
    EXPECT_GT(weight, 0.45);
    EXPECT_LT(weight, 0.75);

    // Forgets the weight calls, so that the loop below sees only those of the volume slider.
    commands.calls.clear();
    drag(window, findItem(window.rootObject(), "volumeSlider"), 0.5, 0.2);
    ASSERT_FALSE(commands.calls.empty());
    for (const std::string& call : commands.calls) EXPECT_EQ(call.rfind("pushVolume(", 0), 0u) << call;
    EXPECT_EQ(test::qmlWarnings(), std::vector<std::string>{});
}

// A station file the desktop could not open is named over the foot of every view, and
// "Copy Path" puts its path on the clipboard.
TEST(PopoverControls, CopyPathPutsTheUnopenedFileOnTheClipboard) {
    test::uiApplication();
    const QString path = QStringLiteral("/home/someone/.local/share/Orvane/stations/late-jazz.json");
    // Each view gets its own window, because the notice has to lie over all of them and closing it
    // in one must not affect the next.
    for (const char* page : {"player", "stations", "details"}) {
        test::RecordingCommands commands;
        PopoverModel model(&commands);
        model.setAppearance(false, true);
        PlayerState state = readyState();
        model.setState(state);
        PopoverWindow window(&model);
        window.show();
        model.navigate(QString::fromLatin1(page));
        ASSERT_TRUE(test::waitFor([&] { return window.isExposed(); }));
        QQuickItem* notice = findItem(window.rootObject(), "unopenedFileNotice");
        ASSERT_NE(notice, nullptr);
        EXPECT_FALSE(notice->isVisible()) << page;

        state.unopenedStationFile = path.toStdString();
        model.setState(state);
        // The notice needs a height before its buttons have a place to be clicked.
        ASSERT_TRUE(test::waitFor([&] { return notice->isVisible() && notice->height() > 0; })) << page;
        // The clipboard is shared by the whole application. Without this line the path copied in
        // the previous round would satisfy the check even if the button did nothing.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        click(window, findItem(window.rootObject(), "copyPathButton"));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), path) << page;
        // Copying is handled without the controller, so no call may be recorded.
        EXPECT_TRUE(commands.calls.empty()) << page;
        // Closed, it stays closed for that failure and comes back with the next one.
        click(window, findItem(window.rootObject(), "closeUnopenedFileNotice"));
        EXPECT_FALSE(notice->isVisible()) << page;
        // The same path is used again, and passing through an empty one is what marks it as a new
        // failure.
        state.unopenedStationFile.clear();
        model.setState(state);
        state.unopenedStationFile = path.toStdString();
        model.setState(state);
        EXPECT_TRUE(test::waitFor([&] { return notice->isVisible(); })) << page;
    }
    EXPECT_EQ(test::qmlWarnings(), std::vector<std::string>{});
}

TEST(PopoverControls, QuitAsksTheApplication) {
    test::uiApplication();
    test::RecordingCommands commands;
    PopoverModel model(&commands);
    int quits = 0;
    // Quitting goes out as a signal of the model and not as a controller command. The test
    // connects a counter to it and expects exactly one signal for one click.
    QObject::connect(&model, &PopoverModel::quitRequested, [&] { ++quits; });
    PopoverWindow window(&model);
    window.show();
    ASSERT_TRUE(test::waitFor([&] { return window.isExposed(); }));
    click(window, findItem(window.rootObject(), "quitButton"));
    EXPECT_EQ(quits, 1);
}

TEST(PopoverControls, EscapeClosesThePopover) {
    test::uiApplication();
    test::RecordingCommands commands;
    PopoverModel model(&commands);
    model.setAppearance(false, true);  // no fade: closed at once
    PopoverWindow window(&model);
    // Opened beside an icon's rectangle through present(), as the tray would do it, since this
    // test is about the shown() state.
    window.present(QRect(100, 0, 22, 22));
    ASSERT_TRUE(test::waitFor([&] { return window.isExposed(); }));
    ASSERT_TRUE(window.shown());
    // Sent to the window itself, so the test does not depend on which window has the keyboard
    // focus.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &escape);
    EXPECT_FALSE(window.shown());
    EXPECT_TRUE(commands.calls.empty());
}

}  // namespace
}  // namespace orvane::ui

namespace orvane::ui {
namespace {

// Needs neither an application nor a display, because placement() works from its arguments alone.
// The expected numbers follow from a window 316 wide, centred on the anchor, with a gap of 4
// between them.
TEST(PopoverWindow, PlacementAtTheIconOrThePointer) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(PopoverWindow::kWidth, PopoverWindow::kHeight);
    struct Case {
        const char* name;
        QRect anchor;
        QPoint pointer;
        QPoint expected;
    };
    // For the top panel the icon's centre is 1500 + 12 = 1512, so x is 1512 - 158 = 1354 and y is
    // 24 + 4 = 28. At the right edge the centre 1910 would give 1752, and 1752 + 316 runs past
    // 1920, so x is held at 1604. At the left edge 12 - 158 is negative and becomes 0. A pointer
    // acts like an icon one pixel high: 10 + 1 + 4 = 15.
    const Case cases[] = {
        {"under an icon in a top panel", QRect(1500, 0, 24, 24), {}, QPoint(1512 - 158, 28)},
        {"above an icon in a bottom panel", QRect(1500, 1056, 24, 24), {}, QPoint(1512 - 158, 1052 - PopoverWindow::kHeight)},
        {"kept inside at the right edge", QRect(1900, 0, 20, 24), {}, QPoint(1920 - 316, 28)},
        {"kept inside at the left edge", QRect(0, 1056, 24, 24), {}, QPoint(0, 1052 - PopoverWindow::kHeight)},
        {"at the pointer without an icon", QRect(), QPoint(800, 10), QPoint(800 - 158, 15)},
        {"pointer low on the screen", QRect(), QPoint(800, 1000), QPoint(800 - 158, 1000 - 4 - PopoverWindow::kHeight)},
    };
    for (const Case& c : cases) {
        // The case name is added to the message, as the rows differ only in their numbers.
        EXPECT_EQ(PopoverWindow::placement(c.anchor, c.pointer, size, screen), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace orvane::ui
