#include <gtest/gtest.h>


#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <iostream>
#include <optional>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "FakeStatusNotifierWatcher.h"
#include "UI/Tray/TrayMenu.h"
#include "Support/ChildProcess.h"
#include "Support/PrivateHome.h"
#include "Support/TestSupport.h"
#include "UI/Tray/StatusBarController.h"
#include "UI/Tray/TrayHostColors.h"
#include "Support/PrivateDBusDaemon.h"
#include "UiTestSupport.h"
#include "XEmbedTrayHost.h"

namespace orvane {

namespace {

using ui::PlayerState;

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// A call answered by the GUI thread's own objects: sent asynchronously, waited for with
// the event loop running.
QDBusMessage callAndWait(QDBusConnection& bus, const QDBusMessage& message) {
    QDBusPendingCall pending = bus.asyncCall(message, 20000);
    test::waitFor([&] { return pending.isFinished(); }, 25000);
    return pending.reply();
}

QVariant itemProperty(QDBusConnection& bus, const QString& service, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                                      "Get");
    get << kItemInterface << name;
    const QDBusMessage reply = callAndWait(bus, get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// Reads an array of (width, height, ARGB bytes) pixmaps; returns the bytes of all of them.
QByteArray readPixmaps(const QDBusArgument& arg) {
    QByteArray all;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray data;
        arg.beginStructure();
        arg >> w >> h >> data;
        arg.endStructure();
        all += data;
    }
    arg.endArray();
    return all;
}

// ToolTip is (icon name, icon pixmaps, title, text); the text shown is title and text.
QString toolTipText(const QVariant& value) {
    const QDBusArgument arg = value.value<QDBusArgument>();
    QString icon, title, text;
    arg.beginStructure();
    arg >> icon;
    readPixmaps(arg);
    arg >> title >> text;
    arg.endStructure();
    return text.isEmpty() ? title : title + QLatin1Char('\n') + text;
}

// A fingerprint of the item's pixmaps, to tell drawings apart.
QByteArray iconFingerprint(const QVariant& value) {
    const QByteArray pixels = readPixmaps(value.value<QDBusArgument>());
    return pixels.isEmpty() ? QByteArray() : QCryptographicHash::hash(pixels, QCryptographicHash::Sha1);
}

void invokeItem(QDBusConnection& bus, const QString& service, const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", kItemInterface, method);
    call << 10 << 10;
    callAndWait(bus, call);
}

// One level of the item's menu as the host reads it over com.canonical.dbusmenu: each
// child's id and label (empty for a separator).
struct MenuEntry {
    int id = 0;
    QString label;
    bool enabled = true;
};

QString itemMenuPath(QDBusConnection& bus, const QString& service) {
    return qvariant_cast<QDBusObjectPath>(itemProperty(bus, service, "Menu")).path();
}

std::vector<MenuEntry> menuEntries(QDBusConnection& bus, const QString& service) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, itemMenuPath(bus, service), "com.canonical.dbusmenu", "GetLayout");
    call << 0 << 1 << QStringList{};
    const QDBusMessage reply = callAndWait(bus, call);
    std::vector<MenuEntry> entries;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return entries;
    const QDBusArgument layout = reply.arguments().at(1).value<QDBusArgument>();
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        const QDBusArgument item = child.variant().value<QDBusArgument>();
        MenuEntry entry;
        QVariantMap itemProperties;
        item.beginStructure();
        item >> entry.id >> itemProperties;
        item.endStructure();
        entry.label = itemProperties.value("label").toString();
        entry.enabled = itemProperties.value("enabled", true).toBool();
        entries.push_back(entry);
    }
    layout.endArray();
    layout.endStructure();
    return entries;
}

void clickMenuEntry(QDBusConnection& bus, const QString& service, int id) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, itemMenuPath(bus, service), "com.canonical.dbusmenu", "Event");
    call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    callAndWait(bus, call);
}

PlayerState readyState() {
    PlayerState s;
    s.hasEngine = true;
    s.status.ready = true;
    s.status.stationName = "Jazz";
    s.formattedNowPlaying = "Warm Keys 63% \u00B7 Soft Rain 38%";
    s.harmonicGuideEnabled = false;
    s.currentPace = 0.9;
    return s;
}

// The suite's StatusNotifierItem host on the private bus, and the items it listed before the
// test made its own.
class TrayOnTheBus : public ::testing::Test {
protected:
    void SetUp() override {
        test::uiApplication();
        address = QString::fromStdString(test::uiBusAddress());
        ASSERT_TRUE(!address.isEmpty() && test::uiHasDisplay()) << "needs dbus-daemon and Xvfb (scripts/packages.txt lists them)";
        watcher = test::statusNotifierWatcher();
        ASSERT_TRUE(watcher && watcher->registered());
        before = int(watcher->items().size());
    }

    // The item the test's tray registered, once the host lists it; empty if it never does.
    QString newItem() const {
        if (!test::waitFor([&] { return int(watcher->items().size()) > before; })) return {};
        return watcher->items().last();
    }

    QString address;
    test::StatusNotifierWatcherThread* watcher = nullptr;
    int before = 0;
};

TEST_F(TrayOnTheBus, StatusNotifierItemOverDBus) {

    test::RecordingCommands commands;
    ui::PopoverModel model(&commands);
    ui::StatusBarController statusBar(&model, &commands);
    const QString item = newItem();
    ASSERT_FALSE(item.isEmpty()) << "the item never registered";
    QDBusConnection client = QDBusConnection::connectToBus(address, "client");

    // The first state: warming up, dashed line.
    EXPECT_EQ(toolTipText(itemProperty(client, item, "ToolTip")), "Orvane \u00B7 Warming up\u2026");
    const QByteArray loadingIcon = iconFingerprint(itemProperty(client, item, "IconPixmap"));
    EXPECT_FALSE(loadingIcon.isEmpty());

    model.setState(readyState());
    ASSERT_TRUE(test::waitFor([&] {
        return toolTipText(itemProperty(client, item, "ToolTip")).startsWith("Orvane \u00B7 Jazz \u00B7 Warm Keys");
    }));
    EXPECT_EQ(toolTipText(itemProperty(client, item, "ToolTip")),
              "Orvane \u00B7 Jazz \u00B7 Warm Keys 63% \u00B7 Soft Rain 38%\nClick to open \u00B7 Right-click to play/pause");
    const QByteArray playingIcon = iconFingerprint(itemProperty(client, item, "IconPixmap"));
    EXPECT_NE(playingIcon, loadingIcon);

    // Right click while ready toggles playback and opens nothing.
    invokeItem(client, item, "ContextMenu");
    ASSERT_TRUE(test::waitFor([&] { return !commands.calls.empty(); }));
    EXPECT_EQ(commands.calls, std::vector<std::string>{"setPaused(true)"});
    EXPECT_FALSE(statusBar.popover().shown());

    // Left click opens the popover; a second one closes it.
    invokeItem(client, item, "Activate");
    ASSERT_TRUE(test::waitFor([&] { return statusBar.popover().shown(); }));
    invokeItem(client, item, "Activate");
    ASSERT_TRUE(test::waitFor([&] { return !statusBar.popover().shown(); }));

    // Right click while in error opens the popover instead of toggling.
    PlayerState failed = readyState();
    failed.connectionError = "Engine stopped";
    model.setState(failed);
    invokeItem(client, item, "ContextMenu");
    ASSERT_TRUE(test::waitFor([&] { return statusBar.popover().shown(); }));
    EXPECT_EQ(commands.calls.size(), 1u);
    EXPECT_EQ(toolTipText(itemProperty(client, item, "ToolTip")), "Orvane \u00B7 Engine stopped");
    EXPECT_NE(iconFingerprint(itemProperty(client, item, "IconPixmap")), playingIcon);
    QDBusConnection::disconnectFromBus("client");
}

// On a host that draws the item's menu (the StatusNotifierItem host here) a right click shows
// the menu and never reaches the application: the menu starts with play/pause, labelled
// after the state, and Next Station, and the tooltip's hint says so.
TEST_F(TrayOnTheBus, AHostThatDrawsTheMenuGetsPlaybackFirst) {

    test::RecordingCommands commands;
    ui::PopoverModel model(&commands);
    ui::StatusBarController statusBar(&model, &commands);
    ui::TrayMenu menu(nullptr, {});
    ASSERT_TRUE(ui::StatusBarController::desktopShowsMenus());
    statusBar.setContextMenu(&menu);
    const QString item = newItem();
    ASSERT_FALSE(item.isEmpty()) << "the item never registered";
    QDBusConnection client = QDBusConnection::connectToBus(address, "menu-client");

    model.setState(readyState());
    ASSERT_TRUE(test::waitFor([&] { return toolTipText(itemProperty(client, item, "ToolTip")).contains("Jazz"); }));
    EXPECT_TRUE(toolTipText(itemProperty(client, item, "ToolTip"))
                    .endsWith("\nClick to open \u00B7 Right-click for Play/Pause and more"))
        << toolTipText(itemProperty(client, item, "ToolTip")).toStdString();

    std::vector<MenuEntry> entries = menuEntries(client, item);
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[0].label.toStdString(), "Pause");
    EXPECT_EQ(entries[1].label.toStdString(), "Next Station");
    EXPECT_TRUE(entries[2].label.isEmpty()) << "a separator after the playback items";
    clickMenuEntry(client, item, entries[0].id);
    ASSERT_TRUE(test::waitFor([&] { return !commands.calls.empty(); }));
    EXPECT_EQ(commands.calls, std::vector<std::string>{"setPaused(true)"});
    clickMenuEntry(client, item, entries[1].id);
    ASSERT_TRUE(test::waitFor([&] { return commands.calls.size() == 2; }));
    EXPECT_EQ(commands.calls.back(), "stepStation(1)");

    PlayerState paused = readyState();
    paused.userPaused = true;
    paused.status.paused = true;
    model.setState(paused);
    ASSERT_TRUE(test::waitFor([&] { return menuEntries(client, item).front().label == "Play"; }));

    // The timers' submenus reach the controller, and what is left shows in them and the tooltip.
    for (QAction* action : menu.sleepMenu()->actions()) {
        if (action->text() == "30 Minutes") action->trigger();
    }
    for (QAction* action : menu.focusMenu()->actions()) {
        if (action->text() == "50 Minutes") action->trigger();
    }
    EXPECT_EQ(std::vector<std::string>(commands.calls.end() - 2, commands.calls.end()),
              (std::vector<std::string>{"setSleepTimer(1800)", "startFocusSession(3000)"}));
    PlayerState timed = readyState();
    timed.sleepText = "Stops in 30 min";
    timed.focusText = "Focus \u00b7 50 min left";
    model.setState(timed);
    ASSERT_TRUE(test::waitFor(
        [&] { return toolTipText(itemProperty(client, item, "ToolTip")).contains("Focus \u00b7 50 min left \u00b7 Stops in 30 min"); }))
        << toolTipText(itemProperty(client, item, "ToolTip")).toStdString();
    EXPECT_EQ(menu.sleepMenu()->actions().front()->text(), "Stops in 30 min");

    // Not ready yet: nothing to play or pause.
    model.setState(PlayerState{});
    ASSERT_TRUE(test::waitFor([&] { return !menuEntries(client, item).front().enabled; }));
    QDBusConnection::disconnectFromBus("menu-client");
}

// Where the tray does not draw menus (an XEmbed tray) the item has none, a right click
// reaches the application and plays or pauses, and the hint says that.
TEST(Tray, ATrayWithoutMenusPlaysOnRightClick) {
    test::uiApplication();
    EXPECT_FALSE(ui::StatusBarController::desktopShowsMenus(QDBusConnection(QString())));
    test::RecordingCommands commands;
    ui::PopoverModel model(&commands);
    ui::StatusBarController statusBar(&model, &commands);
    model.setState(readyState());
    EXPECT_TRUE(statusBar.trayIcon().toolTip().endsWith("\nClick to open \u00B7 Right-click to play/pause"))
        << statusBar.trayIcon().toolTip().toStdString();
    EXPECT_EQ(statusBar.trayIcon().contextMenu(), nullptr);
    emit statusBar.trayIcon().activated(QSystemTrayIcon::Context);
    EXPECT_EQ(commands.calls, std::vector<std::string>{"setPaused(true)"});
    EXPECT_FALSE(statusBar.popover().shown());
}

// The click rules and the redraw economy, without a pointer.
TEST(Tray, RedrawsOnlyOnChangeAndRoutesClicks) {
    test::uiApplication();
    test::RecordingCommands commands;
    ui::PopoverModel model(&commands);
    ui::StatusBarController statusBar(&model, &commands);
    EXPECT_EQ(statusBar.iconUpdates(), 1);
    EXPECT_EQ(statusBar.tooltipUpdates(), 1);

    // Not ready: a right click opens the popover.
    statusBar.handleStatusClick(true);
    EXPECT_TRUE(statusBar.popover().shown());
    EXPECT_TRUE(commands.calls.empty());
    statusBar.handleStatusClick(false);
    EXPECT_FALSE(statusBar.popover().shown());  // closing counts as closed at once
    EXPECT_TRUE(test::waitFor([&] { return !statusBar.popover().isVisible(); }));  // after the fade

    PlayerState s = readyState();
    s.userPaused = true;
    s.status.paused = true;
    model.setState(s);
    EXPECT_EQ(statusBar.iconUpdates(), 2);
    EXPECT_EQ(statusBar.tooltipUpdates(), 2);
    // A new status that draws the same icon and tooltip (here: another buffer level) changes neither.
    s.status.bufferedSeconds = 3.5;
    model.setState(s);
    s.currentPace = 0.1;  // the pace only shows while playing
    model.setState(s);
    EXPECT_EQ(statusBar.iconUpdates(), 2);
    EXPECT_EQ(statusBar.tooltipUpdates(), 2);
    statusBar.handleStatusClick(true);
    EXPECT_EQ(commands.calls, std::vector<std::string>{"setPaused(false)"});
    EXPECT_FALSE(statusBar.popover().shown());
}

// Lends the build's small model to the home that `env` names, as a finished download leaves
// it: links to the exported files in the models folder `orvane paths` reports.
::testing::AssertionResult lendTheSmallModel(const std::vector<std::string>& env) {
    const std::filesystem::path exported = test::binaryDir() / "models" / "mrt2_small";
    if (!std::filesystem::exists(exported / "mrt2_small.mlxfn")) {
        return ::testing::AssertionFailure() << "the build exported no model (the build exports both models)";
    }
    const test::CommandResult paths = test::runOrvane({"paths"}, env);
    if (paths.status != 0) return ::testing::AssertionFailure() << "orvane paths: " << paths.out;
    const std::filesystem::path models = nlohmann::json::parse(paths.out).at("models_root").get<std::string>();
    std::filesystem::create_directories(models / "mrt2_small");
    for (const char* file : {"mrt2_small.mlxfn", "mrt2_small_state.safetensors"}) {
        std::filesystem::create_symlink(exported / file, models / "mrt2_small" / file);
    }
    return ::testing::AssertionSuccess();
}

// The whole application as a user starts it: `orvane` without arguments, the exported
// reference model, the null sink. Its item registers with the tray host, its tooltip turns
// from warming up to the playing station, and a right click pauses it.
TEST(Tray, TheApplicationPlaysAndAnswersTheTray) {
    test::uiApplication();
    const QString address = QString::fromStdString(test::uiBusAddress());
    ASSERT_TRUE(!address.isEmpty() && test::uiHasDisplay()) << "needs dbus-daemon and Xvfb (scripts/packages.txt lists them)";
    test::StatusNotifierWatcherThread* watcher = test::statusNotifierWatcher();
    ASSERT_TRUE(watcher && watcher->registered());

    // Its own home (MAGENTA_HOME included), never the user's models folder.
    const test::PrivateHome home;
    std::vector<std::string> env = home.environment();
    env.push_back("ORVANE_AUDIO_SINK=null");
    ASSERT_TRUE(lendTheSmallModel(env));
    ASSERT_TRUE(std::filesystem::is_symlink(home.modelsRoot() / "mrt2_small" / "mrt2_small.mlxfn"));  // in its own home

    const auto before = watcher->items().size();
    test::ChildProcess app({}, env, home / "out.txt", home / "err.txt");
    ASSERT_TRUE(test::waitFor([&] { return watcher->items().size() > before; }, 60000))
        << "no item registered; stderr: " << test::readFile(home / "err.txt");
    const QString item = watcher->items().last();
    QDBusConnection client = QDBusConnection::connectToBus(address, "app-client");
    const auto tooltip = [&] { return toolTipText(itemProperty(client, item, "ToolTip")); };
    // The tray host draws the item's menu, so the hint points to it.
    ASSERT_TRUE(test::waitFor([&] { return tooltip().contains("Right-click for Play/Pause and more"); }, 60000))
        << tooltip().toStdString() << "; stderr: " << test::readFile(home / "err.txt");
    EXPECT_TRUE(tooltip().startsWith("Orvane \u00B7 Warm Analog")) << tooltip().toStdString();
    EXPECT_FALSE(tooltip().contains("Paused"));

    invokeItem(client, item, "ContextMenu");
    EXPECT_TRUE(test::waitFor([&] { return tooltip().contains("\u00B7 Paused\n"); }, 30000)) << tooltip().toStdString();
    invokeItem(client, item, "ContextMenu");
    EXPECT_TRUE(test::waitFor([&] { return !tooltip().contains("Paused"); }, 30000)) << tooltip().toStdString();
    // A second start finds the first and leaves.
    test::ChildProcess second({}, env, home / "out2.txt", home / "err2.txt");
    const int status = second.wait(std::chrono::seconds(30));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(test::readFile(home / "err2.txt").find("already running"), std::string::npos);

    QDBusConnection::disconnectFromBus("app-client");
    app.signal(SIGTERM);
    EXPECT_NE(app.wait(std::chrono::seconds(30)), -1);
}

// The tray application on an XEmbed tray (no StatusNotifierItem host on its bus): the icon
// docks into the tray, carries no menu, and a right or a middle click plays or pauses.
TEST(Tray, OnAnXEmbedTrayTheIconDocksAndARightClickPlaysOrPauses) {
    test::uiApplication();
    ASSERT_TRUE(test::uiHasDisplay() && test::PrivateDBusDaemon::available()) << "needs Xvfb and dbus-daemon (scripts/packages.txt lists them)";
    test::XEmbedTrayHost tray(std::getenv("DISPLAY"));
    ASSERT_TRUE(tray.running()) << "another tray owns the selection";
    test::PrivateDBusDaemon bus;  // without a StatusNotifierItem host
    ASSERT_TRUE(bus.running());

    const test::PrivateHome home;
    std::vector<std::string> env = home.environment();
    env.insert(env.end(), {"ORVANE_AUDIO_SINK=null", "ORVANE_SKIP_WHATS_NEW=1", "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(lendTheSmallModel(env));
    const auto status = [&] {
        const test::CommandResult ctl = test::runOrvane({"ctl", "status"}, env);
        return ctl.status == 0 ? nlohmann::json::parse(ctl.out) : nlohmann::json::object();
    };
    const auto paused = [&] { return status().value("paused", false); };

    test::ChildProcess app({}, env, home / "out.txt", home / "err.txt");
    const std::optional<xcb_window_t> icon = tray.waitForIcon(std::chrono::seconds(60));
    ASSERT_TRUE(icon) << "the icon never docked; stderr: " << test::readFile(home / "err.txt");
    ASSERT_TRUE(test::waitFor([&] { return status()["status"].value("ready", false); }, 60000))
        << status().dump() << "; stderr: " << test::readFile(home / "err.txt");
    EXPECT_FALSE(paused());

    tray.click(*icon, 3);
    EXPECT_TRUE(test::waitFor([&] { return paused(); }, 30000)) << status().dump();
    tray.click(*icon, 2);
    EXPECT_TRUE(test::waitFor([&] { return !paused(); }, 30000)) << status().dump();

    app.signal(SIGTERM);
    EXPECT_NE(app.wait(std::chrono::seconds(30)), -1);
}

TEST(Tray, IconInkFollowsTheTrayThenTheScheme) {
    const QColor host(200, 180, 20);
    struct Case {
        std::optional<QColor> host;
        const char* desktop;
        bool dark;
        QColor ink;
    };
    const Case cases[] = {
        {host, "GNOME", false, host},  // the tray's own word first
        {host, "XFCE", true, host},
        {std::nullopt, "GNOME", false, QColor(Qt::white)},  // a dark top bar in either scheme
        {std::nullopt, "ubuntu:GNOME", false, QColor(Qt::white)},
        {std::nullopt, "XFCE", true, QColor(0xf2, 0xf2, 0xf4)},
        {std::nullopt, "XFCE", false, QColor(0x1c, 0x1c, 0x1e)},
        {std::nullopt, "KDE", true, QColor(0xf2, 0xf2, 0xf4)},
        {std::nullopt, "", false, QColor(0x1c, 0x1c, 0x1e)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::StatusBarController::panelInk(c.host, c.desktop, c.dark), c.ink)
            << c.desktop << (c.dark ? " dark" : " light");
    }
    const std::uint32_t colours[12] = {0xffff, 0x8080, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(ui::TrayHostColors::foregroundFrom(colours, 12), QColor(255, 128, 0));
    EXPECT_EQ(ui::TrayHostColors::foregroundFrom(colours, 2), std::nullopt);
}

// The contrast ratio of two colours (relative luminance, as accessibility guidelines measure it).
double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour of the most opaque pixel of the item's pixmaps (ARGB, alpha first).
QColor pixmapInk(const QByteArray& argb) {
    QColor ink;
    int alpha = -1;
    for (qsizetype i = 0; i + 3 < argb.size(); i += 4) {
        const int a = std::uint8_t(argb[i]);
        if (a <= alpha) continue;
        alpha = a;
        ink = QColor(std::uint8_t(argb[i + 1]), std::uint8_t(argb[i + 2]), std::uint8_t(argb[i + 3]));
    }
    return ink;
}

const QColor kDarkPanel(0x2b, 0x2b, 0x2b);   // a dark panel theme's background
const QColor kLightPanel(0xf0, 0xf0, 0xf0);  // a light one's

// A StatusNotifierItem host says nothing of its panel's colour: the icon takes the ink of
// the desktop's colour scheme, and reads on a dark and on a light panel.
TEST_F(TrayOnTheBus, OnAStatusNotifierHostTheIconFollowsTheScheme) {
    test::RecordingCommands commands;
    ui::PopoverModel model(&commands);
    model.setState(readyState());
    ui::StatusBarController statusBar(&model, &commands);
    const QString item = newItem();
    ASSERT_FALSE(item.isEmpty()) << "the item never registered";
    QDBusConnection client = QDBusConnection::connectToBus(address, "ink-client");
    for (const bool dark : {true, false, true}) {
        model.setAppearance(dark, false);
        const QColor panel = dark ? kDarkPanel : kLightPanel;
        double ratio = 0;
        EXPECT_TRUE(test::waitFor([&] {
            ratio = contrastRatio(pixmapInk(readPixmaps(itemProperty(client, item, "IconPixmap").value<QDBusArgument>())), panel);
            return ratio >= 4.5;
        }, 5000)) << (dark ? "dark" : "light") << " panel: contrast " << ratio << ":1";
    }
    QDBusConnection::disconnectFromBus("ink-client");
}

// An XEmbed tray that publishes its colours gets its icon in its foreground colour: read
// back from the X server, the icon stands out on a dark and on a light panel.
TEST(Tray, OnAnXEmbedTrayTheIconTakesTheTraysColours) {
    test::uiApplication();
    ASSERT_TRUE(test::uiHasDisplay() && test::PrivateDBusDaemon::available()) << "needs Xvfb and dbus-daemon (scripts/packages.txt lists them)";
    struct Case {
        const char* name;
        QColor panel;
        QColor foreground;
    };
    const Case cases[] = {{"dark panel", kDarkPanel, QColor(0xee, 0xee, 0xee)},
                          {"light panel", kLightPanel, QColor(0x20, 0x20, 0x20)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::XEmbedTrayHost tray(std::getenv("DISPLAY"), std::uint32_t(c.panel.rgb() & 0xffffff),
                                  std::uint32_t(c.foreground.rgb() & 0xffffff));
        ASSERT_TRUE(tray.running()) << "another tray owns the selection";
        test::PrivateDBusDaemon bus;  // without a StatusNotifierItem host
        ASSERT_TRUE(bus.running());
        const test::PrivateHome home;
        std::vector<std::string> env = home.environment();
        env.insert(env.end(), {"ORVANE_AUDIO_SINK=null", "ORVANE_SKIP_WHATS_NEW=1", "ORVANE_MODEL_HUB=file:///nonexistent",
                               "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
        ASSERT_TRUE(lendTheSmallModel(env));
        const auto ready = [&] {
            const test::CommandResult ctl = test::runOrvane({"ctl", "status"}, env);
            return ctl.status == 0 && nlohmann::json::parse(ctl.out)["status"].value("ready", false);
        };
        test::ChildProcess app({}, env, home / "out.txt", home / "err.txt");
        const std::optional<xcb_window_t> icon = tray.waitForIcon(std::chrono::seconds(60));
        ASSERT_TRUE(icon) << "the icon never docked; stderr: " << test::readFile(home / "err.txt");
        ASSERT_TRUE(test::waitFor(ready, 60000)) << test::readFile(home / "err.txt");
        // The ink: the pixel that differs most from the panel, once the playing wave is drawn.
        double ratio = 0;
        EXPECT_TRUE(test::waitFor([&] {
            int width = 0, height = 0;
            const std::vector<std::uint32_t> pixels = tray.iconPixels(*icon, width, height);
            double best = 1;
            for (const std::uint32_t pixel : pixels) best = std::max(best, contrastRatio(QColor::fromRgb(pixel), c.panel));
            ratio = best;
            return ratio >= 4.5;
        }, 30000)) << "contrast " << ratio << ":1";
        std::cerr << c.name << ": icon contrast " << ratio << ":1\n";
        app.signal(SIGTERM);
        EXPECT_NE(app.wait(std::chrono::seconds(30)), -1);
    }
}

}  // namespace
}  // namespace orvane

