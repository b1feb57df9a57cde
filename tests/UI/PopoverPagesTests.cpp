/*
 * Tests the popover's pages at three levels: the functions that build rows, the model alone, and
 * the real window with its scene. Panel joins recorder, model and window; its show() sets
 * appearance, state and page, runs the event loop and grabs a frame, after which tests look items
 * up by objectName and read their properties. The tests that move a pointer or save pictures also
 * need a display and an exposed window. The autostart tests write to temporary folders and check
 * both the entry file and the switch that shows it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <QQuickItem>
#include <QSettings>
#include <QTest>

#include "Controller/UpdaterController.h"
#include "Platform/LaunchAtLogin.h"
#include "Shell/Error.h"
#include "Shell/XdgBaseDirectories.h"
#include "Support/TestSupport.h"
#include "UI/Popover/PopoverWindow.h"
#include "UI/Tray/TrayMenu.h"
#include "UiTestSupport.h"

namespace orvane::ui {
namespace {

// The common state of these tests. The engine figures carry more digits than the page shows, so
// the rows also prove the rounding, and Ambient has no description.
PlayerState withStations() {
    PlayerState s;
    s.hasEngine = true;
    s.status.ready = true;
    s.status.station = "jazz";
    s.status.stationName = "Jazz";
    s.status.bufferedSeconds = 9.46;
    s.status.lastChunkMs = 381.6;
    s.status.levelingGainDb = -2.34;
    s.status.underrunFrames = 3;
    s.status.deviceUnderflows = 2;
    s.stations = {{"warm-analog", "Warm Analog", "Tape warmth, soft keys and brushed drums for long evenings"},
                  {"jazz", "Jazz", "Late-night trio"},
                  {"ambient", "Ambient", ""},
                  {"classical", "Classical", "Strings and piano"}};
    s.vector = {0.5, 0.25, 0.125, 1.0};
    s.harmonySummary = "D Dorian \u00B7 i\u2013IV";
    s.frontmostAppName = "Terminal";
    s.bucket = "focus";
    s.calendarAuthorized = true;
    s.selectedModel = "mrt2_base";
    s.symbolName = "waveform";
    return s;
}

using Rows = std::vector<PopoverModel::Row>;

TEST(DetailsRows, EngineFiguresOnlyWhileReady) {
    EngineStatus status = withStations().status;
    // 9.46 s rounds to 9.5, 381.6 ms to 382 and -2.34 dB to -2.3. Dropouts adds both counters: 3
    // underrun frames and 2 device underflows give 5.
    EXPECT_EQ(PopoverModel::engineRows(status), (Rows{{"Buffer", "9.5 s"},
                                                      {"Generation", "382 ms / 1.0 s"},
                                                      {"Leveling", "-2.3 dB"},
                                                      {"Dropouts", "5"}}));
    // A gain of zero still gets a sign, so the figure keeps its form when the gain moves between
    // plus and minus.
    status.levelingGainDb = 0;
    EXPECT_EQ(PopoverModel::engineRows(status)[2].second, QStringLiteral("+0.0 dB"));
    status.ready = false;
    EXPECT_TRUE(PopoverModel::engineRows(status).empty());
}

TEST(DetailsRows, ContextAndMoodBadges) {
    PlayerState s = withStations();
    EXPECT_EQ(PopoverModel::contextRows(s), (Rows{{"Active App", "Terminal"}, {"Context", "Focus"}, {"Calendar", "Connected"}}));
    // Without a known app the row stays and shows a dash, so the list keeps its three rows.
    s.frontmostAppName.reset();
    s.bucket = "neutral";
    s.calendarAuthorized = false;
    EXPECT_EQ(PopoverModel::contextRows(s), (Rows{{"Active App", "\u2014"}, {"Context", "Neutral"}, {"Calendar", "Off"}}));
    // The badges take the vector by position. 0.125 is exact in binary and must become 0.13; a
    // formatter that rounds halves to even would give 0.12.
    EXPECT_EQ(PopoverModel::moodBadges(s.vector),
              (Rows{{"Focus", "0.50"}, {"Energy", "0.25"}, {"Warmth", "0.13"}, {"Density", "1.00"}}));
}

// A late exit of the row left before does not undo the newer row's highlight.
TEST(StationList, HoverRaceKeepsTheNewerRow) {
    test::RecordingCommands commands;
    PopoverModel model(&commands);
    model.navigate("stations");
    model.hoverEntered("jazz");
    model.hoverEntered("ambient");
    model.hoverExited("jazz");
    EXPECT_EQ(model.hoveredStation(), QStringLiteral("ambient"));
    model.hoverExited("ambient");
    EXPECT_TRUE(model.hoveredStation().isEmpty());
    // Left without an exit on purpose: changing the page has to clear the highlight by itself.
    model.hoverEntered("jazz");
    model.navigate("player");
    model.navigate("stations");
    EXPECT_TRUE(model.hoveredStation().isEmpty()) << "starts empty each time";
}

TEST(StationList, ChoosingReturnsToThePlayerAndChangesOnlyAnotherStation) {
    test::RecordingCommands commands;
    PopoverModel model(&commands);
    model.setState(withStations());
    // Jazz is already playing, so choosing it only goes back to the player; Ambient goes back too
    // and sends the one command.
    for (const char* id : {"jazz", "ambient"}) {
        model.navigate("stations");
        model.chooseStation(QString::fromLatin1(id));
        EXPECT_EQ(model.page(), QStringLiteral("player"));
    }
    EXPECT_EQ(commands.calls, (std::vector<std::string>{"selectStation(ambient)"}));
    // The shown names are mapped to model ids. Unlike a station, the model that the state already
    // has selected is sent again: "Base" still produces a call.
    model.chooseModel("Small");
    model.chooseModel("Base");
    EXPECT_EQ(commands.calls.back(), "selectModel(mrt2_base)");
    EXPECT_EQ(commands.calls[1], "selectModel(mrt2_small)");
}

// Every item under `root` in the scene (Loader content included, which is no QObject child).
void collect(QQuickItem* root, std::vector<QQuickItem*>& out) {
    for (QQuickItem* child : root->childItems()) {
        out.push_back(child);
        collect(child, out);
    }
}

// The members are in order of dependence: the model takes the recorder's address and the window
// takes the model's, so the window is destroyed first.
struct Panel {
    test::RecordingCommands commands;
    PopoverModel model{&commands};
    PopoverWindow window;

    // Errors in the QML would leave a partly empty scene and confusing failures later, so they are
    // reported here. The message is evaluated only when the check fails, so first() is not called
    // on an empty list.
    explicit Panel(UpdaterController* updater = nullptr) : window(&model, updater) {
        const auto errors = window.errors();
        EXPECT_TRUE(errors.isEmpty()) << errors.first().toString().toStdString();
    }
    // Collected anew on each call, because pages and list rows come and go with the state; a
    // pointer kept across a page change may dangle.
    std::vector<QQuickItem*> items() {
        std::vector<QQuickItem*> all;
        if (window.rootObject()) collect(window.rootObject(), all);
        return all;
    }
    // Returns the first match, parents before their children, or null. Hidden items are found as
    // well, so a test for visibility has to ask isVisible() separately.
    QQuickItem* find(const QString& name) {
        for (QQuickItem* item : items()) {
            if (item->objectName() == name) return item;
        }
        return nullptr;
    }
    // The events are processed after the page change and before the grab, so that work the scene
    // has queued is done when the picture is taken and when the caller looks for items.
    QImage show(const PlayerState& state, const QString& page, bool dark) {
        model.setAppearance(dark, true);
        model.setState(state);
        model.navigate(page);
        QCoreApplication::processEvents();
        return window.grabWindow();
    }
};

// A missing row or background gives a default QColor, which is invalid but has full alpha, so a
// lost row cannot pass for one without a tint.
QColor tintOf(QQuickItem* row) {
    QQuickItem* background = row ? row->property("background").value<QQuickItem*>() : nullptr;
    return background ? background->property("color").value<QColor>() : QColor();
}

// The list under a real pointer: the selected row keeps its 16% tint under the pointer,
// another row gets 8%, a row without description shows no description, the checkmark
// keeps its space on every row.
TEST(StationList, TintsUnderThePointer) {
    test::uiApplication();
    ASSERT_TRUE(test::uiHasDisplay()) << "Xvfb is not installed (scripts/packages.txt lists it)";
    Panel panel;
    panel.window.setPosition(0, 0);
    panel.window.show();
    // Pointer events need a window that is really on the display; without this wait the first move
    // could be lost.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel.window));
    panel.show(withStations(), "stations", false);

    QQuickItem* jazz = panel.find("stationRow-jazz");
    QQuickItem* ambient = panel.find("stationRow-ambient");
    ASSERT_TRUE(jazz && ambient);
    const auto moveOnto = [&](QQuickItem* row) {
        QTest::mouseMove(&panel.window, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        // The row's id is the object name after "stationRow-", which is 11 characters long. The
        // hover arrives through the event loop, hence the wait on the model and not a direct
        // check.
        return test::waitFor([&] { return panel.model.hoveredStation() == row->objectName().mid(11); });
    };
    ASSERT_TRUE(moveOnto(jazz));
    EXPECT_NEAR(tintOf(jazz).alphaF(), 0.16, 0.01);
    ASSERT_TRUE(moveOnto(ambient));
    EXPECT_NEAR(tintOf(ambient).alphaF(), 0.08, 0.01);
    // The pointer has left Jazz, yet the selected row keeps the stronger tint.
    EXPECT_NEAR(tintOf(jazz).alphaF(), 0.16, 0.01);
    // Neither selected nor under the pointer, so no tint at all.
    EXPECT_EQ(tintOf(panel.find("stationRow-classical")).alphaF(), 0.0);

    for (QQuickItem* row : {jazz, ambient}) {
        QQuickItem* description = nullptr;
        QQuickItem* checkmark = nullptr;
        std::vector<QQuickItem*> parts;
        collect(row, parts);
        // The search goes through all descendants of the row, since the two parts need not be its
        // direct children.
        for (QQuickItem* child : parts) {
            if (child->objectName() == "description") description = child;
            if (child->objectName() == "checkmark") checkmark = child;
        }
        ASSERT_TRUE(description && checkmark);
        EXPECT_EQ(description->isVisible(), row == jazz);
        EXPECT_EQ(checkmark->opacity(), row == jazz ? 1.0 : 0.0);
        EXPECT_GT(checkmark->width(), 0);
    }
    // The click lands 20 by 10 pixels inside the row. It must do the same as chooseStation():
    // return to the player and send one command.
    QTest::mouseClick(&panel.window, Qt::LeftButton, {}, ambient->mapToScene(QPointF(20, 10)).toPoint());
    EXPECT_TRUE(test::waitFor([&] { return panel.model.page() == "player"; }));
    EXPECT_EQ(panel.commands.calls, (std::vector<std::string>{"selectStation(ambient)"}));
}

TEST(StationList, EmptyListShowsTheHeaderAndAnEmptyArea) {
    test::uiApplication();
    Panel panel;
    PlayerState empty = withStations();
    empty.stations.clear();
    panel.show(empty, "stations", false);
    QQuickItem* scroll = panel.find("stationScroll");
    ASSERT_NE(scroll, nullptr);
    // The scroll area must hold its space even with no rows in it, or the page would collapse
    // below the header.
    EXPECT_GT(scroll->height(), 200);
    EXPECT_EQ(panel.find("stationRow-jazz"), nullptr);
}

// Not ready: the four engine rows go, the context rows and the focus sessions of today stay.
TEST(DetailsPage, EngineRowsOnlyWhileReady) {
    test::uiApplication();
    Panel panel;
    // Items without a "label" property return an invalid QVariant and are skipped. isVisible()
    // also counts hidden parents, and the walk follows the scene, so the result is the rows in
    // their order on the page.
    const auto labels = [&] {
        QStringList found;
        for (QQuickItem* item : panel.items()) {
            const QVariant label = item->property("label");
            if (label.isValid() && item->isVisible()) found << label.toString();
        }
        return found;
    };
    PlayerState state = withStations();
    panel.show(state, "details", false);
    EXPECT_EQ(labels(), (QStringList{"Buffer", "Generation", "Leveling", "Dropouts", "Active App", "Context", "Calendar",
                                     "Focus Today"}));
    state.status.ready = false;
    // The state goes straight to the model while the page stays open, so the rows have to
    // disappear from a live page and not just be absent from a new one.
    panel.model.setState(state);
    QCoreApplication::processEvents();
    EXPECT_EQ(labels(), (QStringList{"Active App", "Context", "Calendar", "Focus Today"}));
    state.harmonicGuideEnabled = false;
    panel.model.setState(state);
    QCoreApplication::processEvents();
    // The key controls are hidden, not removed: find() must still return the item.
    EXPECT_FALSE(panel.find("shiftKey")->isVisible());
}

// The heart shows only with a link host; the update controls only in a build with the updater,
// which then never checks either.
TEST(DetailsPage, SupportAndUpdateControlsOnlyWhereTheyWork) {
    test::uiApplication();
    test::TempDir dir;
    QSettings().remove("Orvane.linkHost");
    {
        Panel panel;
        panel.show(withStations(), "player", false);
        ASSERT_NE(panel.find("supportLink"), nullptr);
        EXPECT_FALSE(panel.find("supportLink")->isVisible());
    }
    // A new Panel is built after each change of the setting, so the test does not depend on an
    // open window noticing the write.
    QSettings().setValue("Orvane.linkHost", "https://links.orvane.org");
    {
        Panel panel;
        panel.show(withStations(), "player", false);
        EXPECT_TRUE(panel.find("supportLink")->isVisible());
    }
    // QSettings outlives this test, so the host is removed again to keep it from the tests that
    // follow.
    QSettings().remove("Orvane.linkHost");

    for (const char* included : {"ON", "OFF"}) {
        SCOPED_TRACE(included);
        // Both rounds have the same feed and key and differ only in the OrvaneUpdater flag, so
        // that flag alone decides the results. The settings go to a file in the temporary folder,
        // away from the user's own.
        UpdaterController updater(
            BundleInfo({{"CFBundleShortVersionString", "0.1.2"}, {"CFBundleVersion", "29"}, {"OrvaneUpdater", included},
                        {"SUFeedURL", "https://127.0.0.1:1/appcast.xml"},
                        {"SUPublicEDKey", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="}}),
            std::make_unique<QSettings>(QString::fromStdString((dir / "u.conf").string()), QSettings::IniFormat), {});
        const bool on = std::string(included) == "ON";
        EXPECT_EQ(updater.included(), on);
        EXPECT_EQ(updater.isConfigured(), on);
        EXPECT_EQ(updater.canCheckForUpdates(), on);
        Panel panel(&updater);
        panel.show(withStations(), "details", false);
        ASSERT_NE(panel.find("updateControls"), nullptr);
        EXPECT_EQ(panel.find("updateControls")->isVisible(), on);
        // The tray menu must agree with the page about whether checking is offered.
        ui::TrayMenu menu(&updater, {});
        EXPECT_EQ(menu.checkForUpdatesAction()->isVisible(), on);
    }
}

TEST(DetailsPage, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    test::uiApplication();
    test::TempDir config;
    platform::LaunchAtLogin login(config / "autostart", "/opt/Orvane Test/bin/orvane");
    Panel panel;
    panel.model.setLaunchAtLogin(&login);
    panel.show(withStations(), "details", false);
    QQuickItem* toggle = panel.find("launchAtLogin");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->property("checked").toBool());
    // In Qt Quick Controls, toggle() flips the switch without emitting toggled(), which is kept
    // for a user's action. Both are invoked to act out a click: the first changes the state, the
    // second runs the handler that writes the entry.
    QMetaObject::invokeMethod(toggle, "toggle");
    QMetaObject::invokeMethod(toggle, "toggled");
    EXPECT_TRUE(login.enabled());
    EXPECT_TRUE(toggle->property("checked").toBool());
    // The literal false selects the setter for the switch; the call above with an address handed
    // over the LaunchAtLogin object itself.
    panel.model.setLaunchAtLogin(false);
    EXPECT_FALSE(std::filesystem::exists(login.entryPath()));
}

// The switch shows what the autostart entry says: where the entry cannot be written (a file
// stands where its folder should be) it snaps back to off.
TEST(DetailsPage, LaunchAtLoginSwitchSnapsBackWhenTheEntryCannotBeWritten) {
    test::uiApplication();
    test::TempDir config;
    test::writeFile(config / "autostart", "a file where the folder should be");
    platform::LaunchAtLogin login(config / "autostart", "/usr/bin/orvane");
    Panel panel;
    panel.model.setLaunchAtLogin(&login);
    panel.show(withStations(), "details", false);
    QQuickItem* toggle = panel.find("launchAtLogin");
    ASSERT_NE(toggle, nullptr);
    QMetaObject::invokeMethod(toggle, "toggle");
    QMetaObject::invokeMethod(toggle, "toggled");
    // Lets a queued update of the switch run before its state is read.
    QCoreApplication::processEvents();
    EXPECT_FALSE(login.enabled());
    EXPECT_FALSE(toggle->property("checked").toBool()) << "the switch shows an entry that was never written";
}

TEST(LaunchAtLogin, EntryRunsThisExecutableAndHonoursTheDesktopsOffSwitch) {
    test::TempDir config;
    // The path has a space in it, so the entry shows the difference between the two keys: Exec is
    // a command line and needs quotes, TryExec is a plain path and takes none.
    platform::LaunchAtLogin login(config / "autostart", "/opt/Orvane Test/bin/orvane");
    login.setEnabled(true);
    const std::string entry = test::readFile(login.entryPath());
    // The leading line break ties the match to the start of a line, as "Exec=" is also the end of
    // "TryExec=".
    EXPECT_NE(entry.find("\nExec=\"/opt/Orvane Test/bin/orvane\" --hidden\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nTryExec=/opt/Orvane Test/bin/orvane\n"), std::string::npos) << entry;
    EXPECT_TRUE(login.enabled());
    // A desktop can switch an entry off with this key and leave the file in place, so enabled()
    // has to read the content and not just look for the file.
    test::writeFile(login.entryPath(), entry + "Hidden=true\n");
    EXPECT_FALSE(login.enabled());
    login.setEnabled(false);
    login.setEnabled(false);  // already gone
    EXPECT_FALSE(std::filesystem::exists(login.entryPath()));

    // A plain path stays bare and a space brings double quotes. A dollar sign ends up behind two
    // backslashes, because the desktop entry format unescapes the value once as a string and once
    // as a quoted argument. A percent sign is doubled, as a single one starts a field code.
    const std::pair<const char*, const char*> quoting[] = {
        {"/usr/bin/orvane", "/usr/bin/orvane"},
        {"/home/a b/orvane", "\"/home/a b/orvane\""},
        {"/home/$x/100%/orvane", "\"/home/\\\\$x/100%%/orvane\""},
    };
    for (const auto& [path, exec] : quoting) EXPECT_EQ(platform::LaunchAtLogin::execValue(path), exec) << path;

    EXPECT_EQ(platform::LaunchAtLogin::autostartDir({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/h"}}), "/x/cfg/autostart");

    // The installed command by name where the PATH finds this very executable; a build folder
    // or an installation the PATH does not reach by its path.
    struct Case {
        // onPath is what the lookup finds for the command name, empty when it finds nothing.
        const char* executable;
        bool installed;
        std::optional<std::filesystem::path> onPath;
        const char* command;
    };
    // Only the first case may use the bare name. In the second the PATH finds another copy, in the
    // third it finds none, and in the last it finds this very file, but a build that is not
    // installed keeps its full path.
    const Case commands[] = {
        {"/usr/bin/orvane", true, "/usr/bin/orvane", "orvane"},
        {"/home/me/.local/bin/orvane", true, "/usr/bin/orvane", "/home/me/.local/bin/orvane"},
        {"/opt/orvane/bin/orvane", true, std::nullopt, "/opt/orvane/bin/orvane"},
        {"/home/me/src/orvane/build/orvane", false, "/home/me/src/orvane/build/orvane",
         "/home/me/src/orvane/build/orvane"},
    };
    for (const Case& c : commands) {
        // Takes the place of the PATH search, so the result does not depend on the machine, and
        // checks that the name asked for is the command's.
        const auto onPath = [&](const std::string& name) {
            EXPECT_EQ(name, "orvane");
            return c.onPath;
        };
        EXPECT_EQ(platform::LaunchAtLogin::commandFor(c.executable, c.installed, onPath), c.command) << c.executable;
    }
    // A relative XDG_CONFIG_HOME is passed over, as the XDG rules demand, and HOME decides. An
    // empty HOME further down counts the same as a missing one.
    EXPECT_EQ(platform::LaunchAtLogin::autostartDir({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}}), "/h/.config/autostart");
    // Without HOME the account's home speaks, not the root folder.
    const auto account = XdgBaseDirectories::accountHome();
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(platform::LaunchAtLogin::autostartDir({}), *account / ".config/autostart");
    EXPECT_EQ(platform::LaunchAtLogin::autostartDir({{"HOME", ""}}), *account / ".config/autostart");
    // With no folder to write to, asking is harmless and answers off, but switching on must throw
    // so that the caller learns that nothing was written.
    platform::LaunchAtLogin nowhere("", "/usr/bin/orvane");
    EXPECT_FALSE(nowhere.enabled());
    EXPECT_THROW(nowhere.setEnabled(true), orvane::Error);
}

// The station list and the details page, light and dark, as PNGs under <build>/screenshots.
TEST(PopoverPagesScreenshots, StationsAndDetailsInLightAndDark) {
    test::uiApplication();
    ASSERT_TRUE(test::uiHasDisplay()) << "Xvfb is not installed (scripts/packages.txt lists it)";
    const std::filesystem::path folder = test::binaryDir() / "screenshots";
    std::filesystem::create_directories(folder);
    test::TempDir config;
    UpdaterController updater(BundleInfo({{"CFBundleShortVersionString", "0.1.2"}, {"CFBundleVersion", "29"}}),
                              std::make_unique<QSettings>(QString::fromStdString((config / "u.conf").string()),
                                                          QSettings::IniFormat),
                              {});
    platform::LaunchAtLogin login(config / "autostart", "/usr/bin/orvane");
    // Written before the page is shown, so the pictures have the login switch turned on.
    login.setEnabled(true);
    Panel panel(&updater);
    panel.model.setLaunchAtLogin(&login);
    panel.window.setPosition(0, 0);
    panel.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel.window));
    for (bool dark : {false, true}) {
        for (const char* page : {"stations", "details"}) {
            // Each page is entered from the player, the same way in both appearances.
            panel.model.navigate("player");
            const QImage image = panel.show(withStations(), QString::fromLatin1(page), dark);
            const std::string name = std::string("popover-") + page + (dark ? "-dark" : "-light") + ".png";
            ASSERT_TRUE(image.save(QString::fromStdString((folder / name).string()))) << name;
            // The grabbed image is measured in device pixels, so this holds at a scale factor of
            // 1.
            EXPECT_EQ(image.size(), QSize(PopoverWindow::kWidth, PopoverWindow::kHeight)) << name;
            // A blank or barely drawn frame has only a few colours; text edges and tints bring far
            // more than 60.
            EXPECT_GT(test::distinctColours(image), 60) << name;
        }
    }
}

}  // namespace
}  // namespace orvane::ui
