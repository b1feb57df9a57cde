#include <gtest/gtest.h>

#include <functional>

#include <QMouseEvent>
#include <QQuickItem>

#include "UI/PopoverWindow.h"
#include "UiTestSupport.h"

namespace orvane::ui {
namespace {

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

// Searches the visual tree (what Loaders create hangs there, not always among QObject children).
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

void click(QQuickWindow& window, QQuickItem* item) {
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QMouseEvent press(QEvent::MouseButtonPress, at, window.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, window.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
}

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
    };
    for (const Case& c : cases) {
        test::RecordingCommands commands;
        PopoverModel model(&commands);
        model.setAppearance(false, true);
        PlayerState state = readyState();
        c.change(state);
        model.setState(state);
        PopoverWindow window(&model);
        window.show();
        ASSERT_TRUE(test::waitFor([&] { return window.isExposed(); }));
        QQuickItem* control = findItem(window.rootObject(), c.control);
        ASSERT_NE(control, nullptr) << c.control;
        ASSERT_TRUE(control->isVisible()) << c.control;
        click(window, control);
        EXPECT_EQ(commands.calls, c.calls) << c.control;
        EXPECT_EQ(model.page(), c.page) << c.control;
    }
    EXPECT_EQ(test::qmlWarnings(), std::vector<std::string>{});
}

TEST(PopoverControls, QuitAsksTheApplication) {
    test::uiApplication();
    test::RecordingCommands commands;
    PopoverModel model(&commands);
    int quits = 0;
    QObject::connect(&model, &PopoverModel::quitRequested, [&] { ++quits; });
    PopoverWindow window(&model);
    window.show();
    ASSERT_TRUE(test::waitFor([&] { return window.isExposed(); }));
    click(window, findItem(window.rootObject(), "quitButton"));
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace orvane::ui
