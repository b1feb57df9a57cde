#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <optional>
#include <sstream>
#include <thread>

#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QDBusConnectionInterface>
#include <QSettings>

#include "Controller/UpdaterController.h"
#include "FakeStatusNotifierWatcher.h"
#include "UI/Popover/PopoverWindow.h"
#include "Services/Control/ControlNames.h"
#include "Services/Mpris/MediaSession.h"
#include "Support/ChildProcess.h"
#include "Support/PrivateDBusDaemon.h"
#include "Support/PrivateHome.h"
#include "Support/Subprocess.h"
#include "Support/TestSupport.h"
#include "UI/Tray/TrayMenu.h"
#include "UiTestSupport.h"

namespace orvane::ui {
namespace {

std::unique_ptr<UpdaterController> updaterFor(const test::TempDir& dir, bool configured) {
    std::map<std::string, std::string> bundle{{"CFBundleShortVersionString", "0.1.2"}, {"CFBundleVersion", "29"}};
    if (configured) {
        bundle["SUFeedURL"] = "https://127.0.0.1:1/appcast.xml";
        bundle["SUPublicEDKey"] = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    }
    return std::make_unique<UpdaterController>(
        BundleInfo(bundle), std::make_unique<QSettings>(QString::fromStdString((dir / "u.conf").string()), QSettings::IniFormat),
        std::map<std::string, std::string>{});
}

// The tray application's environment: its folders in `home`, the null sink, a hub that
// answers nothing (no network), no What's New prompt; the test's X server and bus.
std::vector<std::string> trayEnvironment(const test::PrivateHome& home, const std::vector<std::string>& extra) {
    std::vector<std::string> env = home.environment();
    env.insert(env.end(), {"ORVANE_AUDIO_SINK=null", "ORVANE_MODEL_HUB=file:///nonexistent",
                           "ORVANE_SKIP_WHATS_NEW=1", "QT_QPA_PLATFORM=xcb"});
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

bool ownsName(const char* name) {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QString::fromLatin1(name)).value();
}

// The tray menu's items, their titles with the typographic ellipsis and apostrophe, and
// their enabling rules: the check follows the updater; both release-notes items open the
// same window.
// The two submenus: preset times, and while one runs what is left and the way to end it.
TEST(TrayMenu, StopAfterAndFocusSessionOfferTheirTimes) {
    test::uiApplication();
    TrayMenu menu(nullptr, {});
    std::vector<int> sleep, focus;
    QObject::connect(&menu, &TrayMenu::sleepTimerChosen, [&](int seconds) { sleep.push_back(seconds); });
    QObject::connect(&menu, &TrayMenu::focusSessionChosen, [&](int seconds) { focus.push_back(seconds); });
    const auto visibleTitles = [](QMenu* submenu) {
        QStringList titles;
        for (QAction* action : submenu->actions()) {
            if (!action->isSeparator() && action->isVisible()) titles << action->text();
        }
        return titles;
    };
    EXPECT_EQ(visibleTitles(menu.sleepMenu()), (QStringList{"15 Minutes", "30 Minutes", "60 Minutes", "90 Minutes"}));
    EXPECT_EQ(visibleTitles(menu.focusMenu()), (QStringList{"25 Minutes", "50 Minutes", "90 Minutes"}));
    menu.showTimers(QStringLiteral("Stops in 12 min"), QStringLiteral("Focus \u00b7 31 min left"));
    EXPECT_EQ(visibleTitles(menu.sleepMenu()),
              (QStringList{"Stops in 12 min", "Off", "15 Minutes", "30 Minutes", "60 Minutes", "90 Minutes"}));
    EXPECT_EQ(visibleTitles(menu.focusMenu()).mid(0, 2), (QStringList{"Focus \u00b7 31 min left", "End Session"}));
    for (QAction* action : menu.sleepMenu()->actions()) {
        if (action->isEnabled() && !action->isSeparator()) action->trigger();
    }
    for (QAction* action : menu.focusMenu()->actions()) {
        if (action->isEnabled() && !action->isSeparator()) action->trigger();
    }
    EXPECT_EQ(sleep, (std::vector<int>{0, 900, 1800, 3600, 5400}));
    EXPECT_EQ(focus, (std::vector<int>{0, 1500, 3000, 5400}));
    menu.showTimers(QString(), QString());
    EXPECT_EQ(visibleTitles(menu.sleepMenu()).size(), 4);
}

TEST(TrayMenu, ItemsAndTheirEnablingRules) {
    test::uiApplication();
    test::TempDir dir;
    for (bool configured : {false, true}) {
        auto updater = updaterFor(dir, configured);
        int opened = 0, quit = 0;
        TrayMenu menu(updater.get(), {[&] { ++opened; }, [&] { ++quit; }});
        QStringList titles;
        for (QAction* action : menu.actions()) {
            if (!action->isSeparator()) titles << action->text();
        }
        EXPECT_EQ(titles, (QStringList{"Play", "Next Station", "Stop After", "Focus Session", "Check for Updates\u2026",
                                       "What\u2019s New\u2026", "Release Notes\u2026", "Quit Orvane"}));
        EXPECT_FALSE(menu.playPauseAction()->isEnabled()) << "nothing to play before the engine is ready";
        menu.showPlayback(true, false);
        EXPECT_EQ(menu.playPauseAction()->text().toStdString(), "Pause");
        EXPECT_TRUE(menu.playPauseAction()->isEnabled());
        menu.showPlayback(true, true);
        EXPECT_EQ(menu.playPauseAction()->text().toStdString(), "Play");
        EXPECT_EQ(menu.checkForUpdatesAction()->isEnabled(), updater->canCheckForUpdates()) << configured;
        EXPECT_TRUE(menu.whatsNewAction()->isEnabled());
        EXPECT_TRUE(menu.releaseNotesAction()->isEnabled());
        menu.whatsNewAction()->trigger();
        menu.releaseNotesAction()->trigger();
        menu.quitAction()->trigger();
        EXPECT_EQ(opened, 2);
        EXPECT_EQ(quit, 1);
        // Unconfigured, the check does nothing (and says nothing).
        if (!configured) {
            bool finished = false;
            QObject::connect(updater.get(), &UpdaterController::checkFinished, [&] { finished = true; });
            menu.checkForUpdatesAction()->trigger();
            QCoreApplication::processEvents();
            EXPECT_FALSE(finished);
        }
    }
    TrayMenu withoutUpdater(nullptr, {});
    EXPECT_FALSE(withoutUpdater.checkForUpdatesAction()->isEnabled());
}

// Whether the X server shows the popover: a top-level window titled "Orvane" of the panel's
// size (the application's 1 × 1 leader window has that title too).
bool popoverViewable() {
    const std::string tree = test::runCommand({"xwininfo", "-root", "-children"}).out;
    std::istringstream lines(tree);
    std::string line;
    const std::string windowSize = " " + std::to_string(ui::PopoverWindow::kWidth) + "x" +
                                   std::to_string(ui::PopoverWindow::kHeight) + "+";
    while (std::getline(lines, line)) {
        if (line.find("\"Orvane\"") == std::string::npos || line.find(windowSize) == std::string::npos) continue;
        const std::string id = line.substr(line.find("0x"), line.find(' ', line.find("0x")) - line.find("0x"));
        return test::runCommand({"xwininfo", "-id", id}).out.find("Map State: IsViewable") != std::string::npos;
    }
    return false;
}

// Two launches in one session, with a tray host on the bus (so the popover starts hidden):
// the second leaves at once with status 0, and the first shows its popover.
TEST(TrayApplication, SecondLaunchShowsTheRunningPlayer) {
    test::uiApplication();
    ASSERT_TRUE(test::uiHasDisplay() && !test::uiBusAddress().empty()) << "needs Xvfb and dbus-daemon (scripts/packages.txt lists them)";
    ASSERT_TRUE(test::programOnPath("xwininfo")) << "xwininfo is not installed (scripts/packages.txt lists it)";
    test::StatusNotifierWatcherThread* watcher = test::statusNotifierWatcher();
    ASSERT_TRUE(watcher && watcher->registered());
    const test::PrivateHome home;
    const std::vector<std::string> env = trayEnvironment(home, {});
    const auto before = watcher->items().size();
    test::ChildProcess first({}, env, home / "first.out", home / "first.err");
    // Its media session comes up last, with the controller's start: by then Raise is answered.
    ASSERT_TRUE(test::waitFor([&] { return watcher->items().size() > before && ownsName(MediaSession::serviceName); },
                              120000))
        << test::readFile(home / "first.err");
    EXPECT_FALSE(popoverViewable());

    test::ChildProcess second({}, env, home / "second.out", home / "second.err");
    const int status = second.wait(std::chrono::seconds(60));
    ASSERT_NE(status, -1) << "the second launch did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::readFile(home / "second.err");
    EXPECT_NE(test::readFile(home / "second.err").find("already running"), std::string::npos);
    EXPECT_TRUE(test::waitFor(popoverViewable, 30000))
        << test::readFile(home / "second.err") << test::runCommand({"xwininfo", "-root", "-tree"}).out;
    EXPECT_TRUE(ownsName(control::serviceName));

    // The tray application's own options start it too (once "Unknown command"): here it finds
    // the running one and leaves the same way.
    test::ChildProcess third({"--skip-whats-new", "--headless", "--screenshot"}, env, home / "third.out",
                             home / "third.err");
    const int thirdStatus = third.wait(std::chrono::seconds(60));
    ASSERT_NE(thirdStatus, -1) << "the launch with options did not end";
    EXPECT_TRUE(WIFEXITED(thirdStatus) && WEXITSTATUS(thirdStatus) == 0) << test::readFile(home / "third.out");
    EXPECT_NE(test::readFile(home / "third.err").find("already running"), std::string::npos)
        << test::readFile(home / "third.out");

    first.signal(SIGTERM);
    EXPECT_NE(first.wait(std::chrono::seconds(60)), -1);
}

// The popover's window on the X server, found by its title and size: its id, its place on
// the screen and whether it is viewable; nullopt while there is none.
struct PopoverOnScreen {
    std::string id;
    QPoint topLeft;
    bool viewable = false;
};

std::optional<PopoverOnScreen> popoverOnScreen() {
    const std::string tree = test::runCommand({"xwininfo", "-root", "-tree"}).out;
    std::istringstream lines(tree);
    std::string line;
    const std::string windowSize = " " + std::to_string(ui::PopoverWindow::kWidth) + "x" +
                                   std::to_string(ui::PopoverWindow::kHeight) + "+";
    while (std::getline(lines, line)) {
        if (line.find("\"Orvane\"") == std::string::npos || line.find(windowSize) == std::string::npos) continue;
        const std::size_t start = line.find("0x");
        PopoverOnScreen found{line.substr(start, line.find(' ', start) - start), {}, false};
        const std::string info = test::runCommand({"xwininfo", "-id", found.id}).out;
        found.viewable = info.find("Map State: IsViewable") != std::string::npos;
        const auto field = [&](const std::string& name) {
            const std::size_t at = info.find(name);
            return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
        };
        found.topLeft = QPoint(field("Absolute upper-left X:"), field("Absolute upper-left Y:"));
        return found;
    }
    return std::nullopt;
}

bool windowManagerRunning() {
    return test::runCommand({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos;
}

// Under a window manager: a click on the tray icon (a StatusNotifierItem host calls
// Activate where the pointer is) opens the popover at the icon, kept off the taskbar and the
// pager; a second start, with the pointer elsewhere, opens it at the icon again.
TEST(TrayApplication, ThePopoverOpensAtTheIconAndStaysOffTheTaskbar) {
    test::uiApplication();
    ASSERT_TRUE(test::uiHasDisplay() && !test::uiBusAddress().empty()) << "needs Xvfb and dbus-daemon (scripts/packages.txt lists them)";
    for (const char* tool : {"openbox", "xwininfo", "xprop"}) {
        ASSERT_TRUE(test::programOnPath(tool)) << tool << " is not installed (scripts/packages.txt lists it)";
    }
    QProcess windowManager;
    windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(windowManager.waitForStarted());
    ASSERT_TRUE(test::waitFor(windowManagerRunning, 30000)) << "openbox did not take the screen";
    test::StatusNotifierWatcherThread* watcher = test::statusNotifierWatcher();
    ASSERT_TRUE(watcher && watcher->registered());
    const test::PrivateHome home;
    const std::vector<std::string> env = trayEnvironment(home, {});
    const auto before = watcher->items().size();
    test::ChildProcess first({}, env, home / "first.out", home / "first.err");
    ASSERT_TRUE(test::waitFor([&] { return watcher->items().size() > before && ownsName(MediaSession::serviceName); },
                              120000))
        << test::readFile(home / "first.err");
    const QString item = watcher->items().last();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // An icon at the right end of a panel along the bottom edge.
    const QPoint icon(screen.right() - 30, screen.bottom() - 8);
    const auto besideTheIcon = [&](const PopoverOnScreen& popover) {
        const QRect placed(popover.topLeft, QSize(ui::PopoverWindow::kWidth, ui::PopoverWindow::kHeight));
        return placed.bottom() < icon.y() && icon.y() - placed.bottom() < 40 && placed.right() <= screen.right() &&
               placed.right() >= icon.x();
    };

    QCursor::setPos(icon);
    ASSERT_TRUE(test::waitFor([&] { return QCursor::pos() == icon; }));
    QDBusMessage activate = QDBusMessage::createMethodCall(item, "/StatusNotifierItem",
                                                           "org.kde.StatusNotifierItem", "Activate");
    activate << icon.x() << icon.y();
    QDBusConnection::sessionBus().call(activate);
    std::optional<PopoverOnScreen> shown;
    ASSERT_TRUE(test::waitFor([&] { return (shown = popoverOnScreen()) && shown->viewable; }, 30000))
        << test::readFile(home / "first.err");
    EXPECT_TRUE(besideTheIcon(*shown)) << shown->topLeft.x() << "," << shown->topLeft.y();
    const std::string states = test::runCommand({"xprop", "-id", shown->id, "_NET_WM_STATE"}).out;
    EXPECT_NE(states.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << states;
    EXPECT_NE(states.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << states;

    // Closed again (the second click), the pointer moves to the middle of the screen.
    QDBusConnection::sessionBus().call(activate);
    ASSERT_TRUE(test::waitFor([&] { return !popoverOnScreen() || !popoverOnScreen()->viewable; }, 30000));
    QCursor::setPos(screen.center());
    ASSERT_TRUE(test::waitFor([&] { return QCursor::pos() == screen.center(); }));

    test::ChildProcess second({}, env, home / "second.out", home / "second.err");
    ASSERT_NE(second.wait(std::chrono::seconds(60)), -1) << "the second launch did not end";
    ASSERT_TRUE(test::waitFor([&] { return (shown = popoverOnScreen()) && shown->viewable; }, 30000))
        << test::readFile(home / "second.err");
    EXPECT_TRUE(besideTheIcon(*shown)) << shown->topLeft.x() << "," << shown->topLeft.y();
    const std::string reopened = test::runCommand({"xprop", "-id", shown->id, "_NET_WM_STATE"}).out;
    EXPECT_NE(reopened.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << reopened;

    first.signal(SIGTERM);
    EXPECT_NE(first.wait(std::chrono::seconds(60)), -1);
    windowManager.terminate();
    windowManager.waitForFinished(10000);
}

// Without station files there is no engine: the application still comes up (its control
// interface and, from the controller's start, its media session appear on the bus), and no
// model download begins.
TEST(TrayApplication, MissingStationsStillStartTheControllerWithoutAModelLaunch) {
    test::uiApplication();
    ASSERT_TRUE(test::uiHasDisplay() && !test::uiBusAddress().empty()) << "needs Xvfb and dbus-daemon (scripts/packages.txt lists them)";
    const test::PrivateHome home;
    test::TempDir emptyRoot;
    const std::vector<std::string> env = trayEnvironment(home, {"ORVANE_ROOT=" + emptyRoot.path().string()});
    test::ChildProcess app({}, env, home / "app.out", home / "app.err");
    ASSERT_TRUE(test::waitFor([&] { return ownsName(MediaSession::serviceName); }, 120000))
        << test::readFile(home / "app.err");
    EXPECT_TRUE(ownsName(control::serviceName));
    EXPECT_FALSE(std::filesystem::exists(home.modelsRoot() / "mrt2_small")) << "no download";
    app.signal(SIGTERM);
    EXPECT_NE(app.wait(std::chrono::seconds(60)), -1);
}

// Without a tray host the popover is the only way in, so a plain start opens it; the start
// at login (--hidden) plays without opening a window, and a later start still shows it.
TEST(TrayApplication, WithoutATrayOnlyAHiddenStartKeepsThePlayerClosed) {
    test::uiApplication();
    ASSERT_TRUE(test::uiHasDisplay() && !test::uiBusAddress().empty()) << "needs Xvfb and dbus-daemon (scripts/packages.txt lists them)";
    ASSERT_TRUE(test::programOnPath("xwininfo"));
    // A bus of its own: the suite's bus has a tray host on it.
    test::PrivateDBusDaemon bus;
    ASSERT_TRUE(bus.running());
    QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("no-tray"));
    const auto registered = [&] {
        return client.interface()->isServiceRegistered(QString::fromLatin1(MediaSession::serviceName)).value();
    };
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "--hidden" : "plain start");
        const test::PrivateHome home;
        const std::vector<std::string> env = trayEnvironment(home, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
        std::vector<std::string> args;
        if (hidden) args.push_back("--hidden");
        test::ChildProcess app(args, env, home / "app.out", home / "app.err");
        ASSERT_TRUE(test::waitFor(registered, 120000)) << test::readFile(home / "app.err");
        if (hidden) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a window mapped late would show by now
            EXPECT_FALSE(popoverViewable());
            EXPECT_NE(test::readFile(home / "app.err").find("run orvane again"), std::string::npos);
            test::ChildProcess again({}, env, home / "again.out", home / "again.err");
            EXPECT_NE(again.wait(std::chrono::seconds(60)), -1);
        }
        EXPECT_TRUE(test::waitFor(popoverViewable, 30000)) << test::readFile(home / "app.err");
        app.signal(SIGTERM);
        EXPECT_NE(app.wait(std::chrono::seconds(60)), -1);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("no-tray"));
}

}  // namespace
}  // namespace orvane::ui
