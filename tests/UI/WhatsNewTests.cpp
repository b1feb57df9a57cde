/*
 * Runs the release notes window through its controller and checks both the sheet's data and the
 * text, visibility and size of the items on screen. A test seeds an in-memory preference store
 * with the last seen build, passes a fake bundle lookup, opens the window by the prompt or the
 * manual route, and then looks items up by object name. Tests that open a window call
 * test::uiApplication() first. The expectations rest on the shipped catalog holding builds 29, 28
 * and 26 in that order, so a new release entry means new numbers here. The link host is kept in
 * the application's own QSettings, which outlives a single test and therefore has to be removed
 * again.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <QQuickItem>
#include <QSettings>
#include <QTest>

#include "OrvaneReleaseNotes/ReleaseNotesCatalog.h"
#include "OrvaneReleaseNotes/ReleaseNotesTracker.h"
#include "Support/TestSupport.h"
#include "Controller/UpdaterController.h"
#include "UI/WhatsNew/WhatsNewWindowController.h"
#include "UiTestSupport.h"

namespace orvane::ui {
namespace {

// A bundle at version 0.1.2, build 29: the newest entry of the shipped catalog.
ReleaseNotesTracker::BundleLookup build29() {
    // Values are strings, the build number included. Any other key yields nullopt, which is how a
    // lookup reports a key the bundle lacks.
    return [](const std::string& key) -> std::optional<std::string> {
        if (key == "CFBundleVersion") return "29";
        if (key == "CFBundleShortVersionString") return "0.1.2";
        return std::nullopt;
    };
}

// Keeps the order of the entries, so comparing the result checks the sequence as well as the
// membership: {29, 28} does not equal {28, 29}.
std::vector<int> builds(const std::vector<ReleaseNoteEntry>& entries) {
    std::vector<int> out;
    for (const auto& e : entries) out.push_back(e.build);
    return out;
}

// Searches the whole object tree below the root by objectName. Null means either that no scene is
// loaded or that no item has the name, so callers assert on it before using the item.
QQuickItem* item(QQuickView* view, const char* name) {
    return view->rootObject() ? view->rootObject()->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
}

// A missing item gives "<missing>" rather than a null dereference, so a renamed item shows up as a
// readable mismatch in the test output.
QString text(QQuickView* view, const char* name) {
    QQuickItem* found = item(view, name);
    return found ? found->property("text").toString() : QStringLiteral("<missing>");
}

// An update from build 27 to 29 features 29 and 28; the manual opening features only the
// newest; both keep the rest under "Earlier Releases".
TEST(WhatsNew, PromptAfterAnUpdateAndTheManualOpening) {
    test::uiApplication();
    // Fails first, and clearly, when the catalog changes. The counts below follow from these three
    // entries: with 27 last seen, 29 and 28 are featured and 26 is left, hence "(1)"; the manual
    // route features 29 and leaves 28 and 26, hence "(2)".
    ASSERT_EQ(builds(ReleaseNotesCatalog::releases()), (std::vector<int>{29, 28, 26}));

    struct Case {
        const char* name;
        bool manual;
        std::vector<int> featured;
        // One flag for each featured section. Two featured releases each need a version header to
        // tell them apart; a single one goes without, as the eyebrow already names its version.
        std::vector<bool> versionHeaders;
        const char* eyebrow;
        const char* earlierCount;
        const char* button;
    };
    const Case cases[] = {
        {"after update", false, {29, 28}, {true, true}, "UPDATED TO VERSION 0.1.2", "(1)", "Continue"},
        {"manual", true, {29}, {false}, "RELEASE NOTES \u00B7 VERSION 0.1.2", "(2)", "Done"},
    };
    for (const Case& c : cases) {
        // A fresh store for each case, because either route writes build 29 to it and a second
        // prompt would then have nothing to offer.
        MemoryPreferenceStore defaults;
        defaults.setInteger(ReleaseNotesTracker::lastSeenBuildKey, 27);
        WhatsNewWindowController controller(nullptr, ReleaseNotesCatalog::releases());
        if (c.manual) {
            controller.presentReleaseNotes(defaults, build29());
        } else {
            // The empty third argument holds nothing that suppresses the prompt; the next test
            // passes CI=true in that place and gets no window.
            controller.presentIfUpdated(defaults, build29(), {}, {"orvane"});
            EXPECT_EQ(controller.window(), nullptr) << "queued until launch finishes";
            // Null until the queued opening has run, so the condition tests the pointer before the
            // visibility. This is an ASSERT because the lines below use the window.
            ASSERT_TRUE(test::waitFor([&] { return controller.window() && controller.window()->isVisible(); }));
        }
        const ui::WhatsNewSheet& sheet = controller.sheet();
        EXPECT_EQ(builds(sheet.featured()), c.featured) << c.name;
        std::vector<bool> headers;
        // The sections are read as the variant maps handed to the scene, so the key has to match
        // the one the view uses.
        for (const QVariant& s : sheet.featuredSections()) headers.push_back(s.toMap()["showVersionHeader"].toBool());
        EXPECT_EQ(headers, c.versionHeaders) << c.name;
        QQuickView* window = controller.window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->size(), QSize(560, 540));
        EXPECT_EQ(window->title(), QStringLiteral("What\u2019s New in Orvane"));
        EXPECT_EQ(text(window, "eyebrow"), QString::fromUtf8(c.eyebrow)) << c.name;
        EXPECT_EQ(text(window, "earlierCount"), QString::fromLatin1(c.earlierCount)) << c.name;
        EXPECT_EQ(text(window, "dismissButton"), QString::fromLatin1(c.button)) << c.name;
        // Both routes move the stored build from 27 to 29, which is what stops the same notes from
        // being offered again.
        EXPECT_EQ(defaults.integer(ReleaseNotesTracker::lastSeenBuildKey), 29) << c.name;
    }
}

// After a manual opening, a relaunch of the same build offers nothing; nor does a run that
// suppresses the prompt.
TEST(WhatsNew, NoPromptAfterTheManualOpeningOrInSuppressedRuns) {
    test::uiApplication();
    MemoryPreferenceStore defaults;
    defaults.setInteger(ReleaseNotesTracker::lastSeenBuildKey, 27);
    {
        WhatsNewWindowController suppressed(nullptr, ReleaseNotesCatalog::releases());
        // The prompt is suppressed, not consumed: the stored build has to stay 27 so that the next
        // ordinary run still shows the notes.
        suppressed.presentIfUpdated(defaults, build29(), {{"CI", "true"}}, {"orvane"});
        // A prompt is queued rather than shown at once, so without this pass the null check would
        // succeed even if one were on its way.
        QCoreApplication::processEvents();
        EXPECT_EQ(suppressed.window(), nullptr);
        EXPECT_EQ(defaults.integer(ReleaseNotesTracker::lastSeenBuildKey), 27) << "still owed";
    }
    {
        WhatsNewWindowController first(nullptr, ReleaseNotesCatalog::releases());
        // Shares the store with the controllers before and after it, and moves the last seen build
        // from 27 to 29.
        first.presentReleaseNotes(defaults, build29());
    }
    // A new controller on the same store plays the part of a restart: stored build 29 equals
    // bundle build 29, so nothing is new.
    WhatsNewWindowController relaunched(nullptr, ReleaseNotesCatalog::releases());
    relaunched.presentIfUpdated(defaults, build29(), {}, {"orvane"});
    QCoreApplication::processEvents();
    // The second pass also runs work that was queued while the first one was being handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(relaunched.window(), nullptr);
}

// Return and Escape close the window; a later opening reuses it, collapsed, with the new
// content, and the disclosure lists the earlier releases.
TEST(WhatsNew, KeysCloseTheWindowAndPresentingAgainReusesIt) {
    test::uiApplication();
    // Key presses need a window that can really become active, so the test stops here when there
    // is no display.
    ASSERT_TRUE(test::uiHasDisplay()) << "Xvfb is not installed (scripts/packages.txt lists it)";
    MemoryPreferenceStore defaults;
    WhatsNewWindowController controller(nullptr, ReleaseNotesCatalog::releases());
    // Opens the prompt variant directly with two entries, bypassing the preference store. The loop
    // below then reopens the window in the manual variant.
    controller.present({ReleaseNotesCatalog::releases()[0], ReleaseNotesCatalog::releases()[1]}, true);
    QQuickView* window = controller.window();
    // Escape closes the prompt, and Return closes the manual window that the first round reopened.
    // The second round reopens it once more, so the window is showing when the loop ends.
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->requestActivate();
        // Key events go to the focused item of an active window, so the key is sent only once
        // activation has arrived.
        ASSERT_TRUE(test::waitFor([&] { return window->isActive(); }));
        // Expands the list before closing; otherwise the check below that a reopened window is
        // collapsed would hold without any reset taking place.
        controller.sheet().setShowEarlierReleases(true);
        QTest::keyClick(window, key);
        EXPECT_TRUE(test::waitFor([&] { return !window->isVisible(); })) << key;
        controller.presentReleaseNotes(defaults, build29());
        // Compares pointers: the controller has to show the same view again, not build a second
        // one.
        EXPECT_EQ(controller.window(), window) << "one window, reused";
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(controller.sheet().showEarlierReleases());
        EXPECT_EQ(text(window, "dismissButton"), QStringLiteral("Done"));
    }
    // The disclosure opens on a click and shows the two earlier releases.
    QQuickItem* disclosure = item(window, "earlierReleases");
    ASSERT_NE(disclosure, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Shown again just now: the click lands once the frame with the laid-out content is drawn.
    QQuickWindow* quick = window;
    bool drawn = false;
    QObject::connect(quick, &QQuickWindow::frameSwapped, quick, [&] { drawn = true; }, Qt::DirectConnection);
    // Requests a frame explicitly, since a scene with nothing left to change might not draw
    // another and the wait would run out.
    quick->update();
    // A width of zero would mean the layout has not run yet, and the centre worked out below would
    // be wrong.
    ASSERT_TRUE(test::waitFor([&] { return drawn && disclosure->isVisible() && disclosure->width() > 0; }));
    // Maps from the item's own coordinates to the scene's, which are those the mouse click uses.
    // For an item 200 wide and 30 high, the point (100, 15) is shifted by the item's place in the
    // window.
    const QPointF centre = disclosure->mapToScene(QPointF(disclosure->width() / 2, disclosure->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    EXPECT_TRUE(test::waitFor([&] { return controller.sheet().showEarlierReleases(); }));
}

// The bundle lookup still reports 0.1.2, yet the eyebrow ends right after "VERSION ": the text
// takes its version from the catalog entry and not from the bundle. The disclosure item exists in
// the scene but stays hidden, as there is nothing to list.
TEST(WhatsNew, AnEmptyCatalogShowsTheHeaderWithoutAVersionOrEarlierReleases) {
    test::uiApplication();
    WhatsNewWindowController controller(nullptr, {});
    MemoryPreferenceStore defaults;
    controller.presentReleaseNotes(defaults, build29());
    EXPECT_TRUE(controller.sheet().featured().empty());
    EXPECT_EQ(text(controller.window(), "eyebrow"), QStringLiteral("RELEASE NOTES \u00B7 VERSION "));
    QQuickItem* disclosure = item(controller.window(), "earlierReleases");
    ASSERT_NE(disclosure, nullptr);
    EXPECT_FALSE(disclosure->isVisible());
}

// Calls a static function, so neither a window nor an application object is needed. A host with or
// without a trailing slash gives the same link, with no doubled slash. An empty host, an ftp
// address and text that is no URL each give an empty link.
TEST(WhatsNew, SupportLinkComesFromTheHostSetting) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://links.orvane.org", "https://links.orvane.org/go/kofi?app=orvane&src=whats-new"},
        {"https://links.orvane.org/", "https://links.orvane.org/go/kofi?app=orvane&src=whats-new"},
        {"", ""},
        {"ftp://links.orvane.org", ""},
        {"not a link", ""},
    };
    for (const auto& [host, link] : cases) {
        EXPECT_EQ(ui::WhatsNewSheet::supportLink(QString::fromLatin1(host)), QString::fromLatin1(link)) << host;
    }
}

// The support link shows only with a link host (the preference, else the build's), and the
// update check only in a build that has the updater.
TEST(WhatsNew, SupportAndUpdateButtonsShowOnlyWhenTheyCanWork) {
    test::uiApplication();
    test::TempDir dir;
    // Builds an updater whose bundle may state whether the updater is included. Null leaves the
    // key out, which the cases below expect to count as included; "OFF" takes the update check
    // away. Its settings live in a file inside the temporary folder, apart from the application's
    // own.
    const auto updater = [&](const char* included) {
        std::map<std::string, std::string> bundle{{"CFBundleShortVersionString", "0.1.2"}, {"CFBundleVersion", "29"}};
        if (included) bundle["OrvaneUpdater"] = included;
        return std::make_unique<UpdaterController>(
            BundleInfo(bundle),
            std::make_unique<QSettings>(QString::fromStdString((dir / "u.conf").string()), QSettings::IniFormat),
            std::map<std::string, std::string>{});
    };
    struct Case {
        const char* linkHost;  // the preference; null: unset
        const char* updaterIncluded;
        bool support, check;
    };
    const Case cases[] = {
        {nullptr, nullptr, false, true},
        {"https://links.orvane.org", nullptr, true, true},
        {"not a link", "ON", false, true},
        {"https://links.orvane.org", "OFF", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.linkHost ? c.linkHost : "(unset)") + " updater " +
                     (c.updaterIncluded ? c.updaterIncluded : "(default)"));
        // Writes to the application's default settings, where the preference is looked up. The
        // remove branch matters as much as the write, since a value left by an earlier case would
        // otherwise still apply.
        if (c.linkHost) QSettings().setValue("Orvane.linkHost", c.linkHost);
        else QSettings().remove("Orvane.linkHost");
        // Declared ahead of the window controller, which gets only a raw pointer to it, so that it
        // is destroyed after the controller.
        auto controllerUpdater = updater(c.updaterIncluded);
        WhatsNewWindowController controller(controllerUpdater.get(), ReleaseNotesCatalog::releases());
        MemoryPreferenceStore defaults;
        controller.presentReleaseNotes(defaults, build29());
        // The link is part of the scene even when it may not be shown; the cases differ in its
        // visibility, not in its presence.
        ASSERT_NE(item(controller.window(), "supportLink"), nullptr);
        EXPECT_EQ(item(controller.window(), "supportLink")->isVisible(), c.support);
        EXPECT_EQ(item(controller.window(), "checkForUpdates")->isVisible(), c.check);
        controller.window()->close();
    }
    // Leaves no link host behind for tests that run later in the same process.
    QSettings().remove("Orvane.linkHost");
}

// Both variants in light and dark, with and without the app icon, as PNGs under
// <build>/screenshots.
TEST(WhatsNewScreenshots, PromptAndManualInLightAndDark) {
    test::uiApplication();
    ASSERT_TRUE(test::uiHasDisplay()) << "Xvfb is not installed (scripts/packages.txt lists it)";
    const std::filesystem::path folder = test::binaryDir() / "screenshots";
    std::filesystem::create_directories(folder);
    const auto& catalog = ReleaseNotesCatalog::releases();
    for (bool withIcon : {true, false}) {
        // The icon address is a constructor argument, so each icon setting needs a controller of
        // its own. An empty address brings up the fallback icon.
        WhatsNewWindowController controller(
            nullptr, catalog, withIcon ? QString::fromLatin1(WhatsNewWindowController::appIconURL) : QString());
        for (bool dark : {false, true}) {
            for (bool prompt : {true, false}) {
                // The fallback icon is captured in the manual variant only. That makes four images
                // with the icon and two without, six in all.
                if (!withIcon && prompt) continue;
                controller.present(prompt ? std::vector<ReleaseNoteEntry>{catalog[0], catalog[1]}
                                          : std::vector<ReleaseNoteEntry>{},
                                   prompt);
                controller.sheet().setStation(prompt ? QStringLiteral("ambient") : QStringLiteral("warm-analog"));
                controller.sheet().setDark(dark);
                // Comes after present(), because an opening starts with the list collapsed.
                if (!prompt) controller.sheet().setShowEarlierReleases(true);
                ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
                QCoreApplication::processEvents();
                const QImage image = controller.window()->grabWindow();
                // The manual variant without an icon in dark mode, for example, becomes
                // whatsnew-manual-fallback-icon-dark.png.
                const std::string name = std::string("whatsnew-") + (prompt ? "prompt" : "manual") +
                                         (withIcon ? "" : "-fallback-icon") + (dark ? "-dark" : "-light") + ".png";
                ASSERT_TRUE(image.save(QString::fromStdString((folder / name).string()))) << name;
                // The grabbed image is measured in device pixels, so this equals the window size
                // only at a scale factor of 1.
                EXPECT_EQ(image.size(), QSize(560, 540)) << name;
                // A blank or barely drawn window has just a few colours; more than 60 shows that
                // text and artwork were really rendered.
                EXPECT_GT(test::distinctColours(image), 60) << name;
                QQuickItem* fallback = item(controller.window(), "fallbackIcon");
                ASSERT_NE(fallback, nullptr);
                EXPECT_EQ(fallback->isVisible(), !withIcon) << name;
            }
        }
    }
}

}  // namespace
}  // namespace orvane::ui
