/*
 * Checks how the X11 source turns a display's active window into an application id and name, and
 * when it calls its observers. A FakeWindowManager on the same Xvfb server changes the active
 * window; the source hears of it through its descriptor, and dispatchEvents() then runs the
 * observers. The fixture's tests share one server, while desktop entries and window manager are
 * made anew for each test. What is active when a source is created is its starting point, so only
 * later changes are reported. Two tests outside the fixture cover a server that goes away and
 * returns, and displays that cannot be reached.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <chrono>
#include <cstring>

#include "Signals/X11FrontmostApplicationSource.h"
#include "Support/TestSupport.h"
#include "Support/FakeWindowManager.h"
#include "Support/XvfbServer.h"

namespace orvane {
namespace {

using Application = FrontmostApplicationSource::Application;

class X11FrontmostApplicationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Started once for the whole suite. Without Xvfb the pointer stays null, and SetUp then
        // fails each test with a message.
        if (test::XvfbServer::available()) server_ = new test::XvfbServer();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests may use server_
        // and wm_ without checking them.
        ASSERT_TRUE(test::XvfbServer::available()) << "Xvfb is not installed (scripts/packages.txt lists it)";
        ASSERT_TRUE(server_ && server_->running()) << "Xvfb did not start";
        // The three names tell the locales apart. The Name in the action group at the end belongs
        // to a menu item and must not replace the entry's own.
        test::writeFile(apps_ / "org.example.Editor.desktop",
                        "[Desktop Entry]\nType=Application\nName=Editor\nName[de]=Bearbeiter\n"
                        "Name[de_AT]=Editor (AT)\nExec=editor\n[Desktop Action new]\nName=New window\n");
        test::writeFile(apps_ / "org.example.Mail.desktop", "[Desktop Entry]\nName=Mail\nExec=mail\n");
        // The folder becomes part of the id, so vendor/player.desktop is vendor-player. The file
        // itself holds \s, the desktop entry escape for a space.
        test::writeFile(apps_ / "vendor/player.desktop",
                        "[Desktop Entry]\nName=Media\\sPlayer\nStartupWMClass=MPlayerX\n");
        wm_ = std::make_unique<test::FakeWindowManager>(server_->display());
        ASSERT_TRUE(wm_->connected());
    }

    // The entries have no Name[de_DE], so the default locale has to fall back from de_DE to de and
    // find "Bearbeiter".
    std::unique_ptr<X11FrontmostApplicationSource> makeSource(const std::string& locale = "de_DE.UTF-8") {
        return std::make_unique<X11FrontmostApplicationSource>(server_->display(),
                                                               DesktopEntryIndex({apps_.path()}, locale));
    }

    // Dispatches the source's events until `done` holds or a generous time-out.
    static bool pumpUntil(X11FrontmostApplicationSource& source, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // The descriptor is asked for on each round, since the source gives -1 once its
            // connection is lost; poll ignores a negative descriptor and just waits out its 50 ms.
            pollfd p{source.fileDescriptor(), POLLIN, 0};
            poll(&p, 1, 50);
            source.dispatchEvents();
        }
        return done();
    }

    static test::XvfbServer* server_;
    test::TempDir apps_;
    std::unique_ptr<test::FakeWindowManager> wm_;
};

test::XvfbServer* X11FrontmostApplicationTest::server_ = nullptr;

TEST_F(X11FrontmostApplicationTest, IdentifiesTheActiveWindowsApplication) {
    struct Case {
        const char* what;
        std::string instance, windowClass;
        // The application id a window carries besides its class; nullopt creates the window
        // without one.
        std::optional<std::string> gtkID;
        Application expected;
    };
    // An application id goes before the class. A class that matches an entry gives the entry's id,
    // not its own spelling: ORG.EXAMPLE.MAIL becomes org.example.Mail. Without an entry the raw
    // values are used.
    const std::vector<Case> cases = {
        {"application id matched to its entry, localized name", "editor", "Editor", "org.example.Editor",
         {"org.example.Editor", "Bearbeiter"}},
        {"class matched to an entry ignoring case", "mail", "ORG.EXAMPLE.MAIL", std::nullopt,
         {"org.example.Mail", "Mail"}},
        {"class matched through StartupWMClass, entry in a subfolder", "mplayer", "mplayerx", std::nullopt,
         {"vendor-player", "Media Player"}},
        {"no entry: the class", "xterm", "XTerm", std::nullopt, {"XTerm", "XTerm"}},
        {"no entry for the application id: the id, named by class", "x", "Tool", "org.example.Tool",
         {"org.example.Tool", "Tool"}},
        {"neither class nor id", "", "", std::nullopt, {std::nullopt, std::nullopt}},
    };
    auto source = makeSource();
    ASSERT_TRUE(source->isConnected());
    for (const auto& c : cases) {
        wm_->activate(wm_->createWindow(c.instance, c.windowClass, c.gtkID));
        // Nothing is dispatched in between, so the answer has to be current without the
        // notification having been handled.
        EXPECT_EQ(source->frontmostApplication(), std::optional(c.expected)) << c.what;
    }
    // The window from the last case, with neither class nor id, is still active. That is an
    // application with two empty fields, which differs from having no application at all.
    EXPECT_EQ(makeSource("de_AT.UTF-8")->frontmostApplication(), std::optional(Application{std::nullopt, std::nullopt}));
    wm_->activate(wm_->createWindow("editor", "Editor", "org.example.Editor"));
    // An exact match goes before the language alone: de_AT takes its own name rather than the one
    // for de, and C takes the plain Name.
    EXPECT_EQ(makeSource("de_AT.UTF-8")->frontmostApplication()->localizedName, "Editor (AT)");
    EXPECT_EQ(makeSource("C")->frontmostApplication()->localizedName, "Editor");

    // An active window of none and a missing property must both read as no application.
    wm_->activate(XCB_WINDOW_NONE);
    EXPECT_EQ(source->frontmostApplication(), std::nullopt);
    wm_->removeActiveWindowProperty();
    EXPECT_EQ(source->frontmostApplication(), std::nullopt);
}

TEST_F(X11FrontmostApplicationTest, ActivationCallbackFiresOncePerChangeOfApplication) {
    const xcb_window_t editor = wm_->createWindow("editor", "Editor", "org.example.Editor");
    const xcb_window_t editor2 = wm_->createWindow("editor", "Editor", "org.example.Editor");
    // This window has no application id, so it is matched by its class, and the observers still
    // get the entry's id.
    const xcb_window_t mail = wm_->createWindow("mail", "org.example.Mail");
    // Activated before the source exists, so the editor is the starting point and causes no call.
    wm_->activate(editor);
    auto source = makeSource();
    std::vector<std::optional<std::string>> seen;
    source->addActivationObserver([&](const auto& app) {
        // "(none)" stands for no application in front, which keeps it apart from an application
        // without an identifier.
        seen.push_back(app ? app->identifier : std::optional<std::string>("(none)"));
    });

    // The first change arrives through the descriptor, as in an event loop.
    wm_->activate(mail);
    ASSERT_TRUE(pumpUntil(*source, [&] { return !seen.empty(); }));
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"org.example.Mail"}));

    // Then step by step: the source's own round trip queues the notification, so each
    // step is handled on its own (X keeps only the latest value of a property).
    struct Step {
        xcb_window_t window;
        // The id the observer must get, or nullopt where the step must cause no call.
        std::optional<std::string> fires;
    };
    const std::vector<Step> steps = {
        {mail, std::nullopt},             // the same window again
        {editor, "org.example.Editor"},
        {editor2, std::nullopt},          // another window of the same application
        {XCB_WINDOW_NONE, "(none)"},
        {XCB_WINDOW_NONE, std::nullopt},
        {editor2, "org.example.Editor"},
    };
    // One entry, for mail, is there already. The second, fourth and sixth steps each add one, so
    // four are seen in the end.
    std::size_t expectedCount = seen.size();
    for (const auto& step : steps) {
        wm_->activate(step.window);
        source->frontmostApplication();
        source->dispatchEvents();
        if (step.fires) ++expectedCount;
        // Fatal, because each later step builds on the count of the one before.
        ASSERT_EQ(seen.size(), expectedCount) << "window " << step.window;
        if (step.fires) {
            EXPECT_EQ(seen.back(), step.fires);
        }
    }
}

TEST_F(X11FrontmostApplicationTest, ReadingTheFrontmostApplicationHidesNoActivationFromTheDescriptor) {
    const xcb_window_t editor = wm_->createWindow("editor", "Editor", "org.example.Editor");
    const xcb_window_t mail = wm_->createWindow("mail", "org.example.Mail");
    wm_->activate(editor);
    auto source = makeSource();
    int activations = 0;
    source->addActivationObserver([&](const auto&) { ++activations; });

    // A signal tick reads the frontmost application just after a switch: the switch must
    // still make the descriptor readable, or an event loop waiting on it never hears of it.
    for (xcb_window_t window : {mail, editor, mail}) {
        // The editor is in front at the start, so each of the three windows is a real change and
        // must cause exactly one call.
        wm_->activate(window);
        source->frontmostApplication();
        pollfd p{source->fileDescriptor(), POLLIN, 0};
        // The round trip just made can move the notification from the socket into xcb's own queue,
        // where poll cannot see it. The descriptor has to become readable all the same.
        ASSERT_EQ(poll(&p, 1, 10000), 1) << "window " << window;
        const int before = activations;
        source->dispatchEvents();
        EXPECT_EQ(activations, before + 1) << "window " << window;
    }
}

// Our own popover in front is no change of application: the one before it still counts.
TEST_F(X11FrontmostApplicationTest, OurOwnWindowsInFrontAreNoActivation) {
    const xcb_window_t editor = wm_->createWindow("editor", "Editor", "org.example.Editor");
    const xcb_window_t popover = wm_->createWindow("orvane", "orvane");
    // The source runs inside this test process, so a window with this process id is one of its
    // own.
    wm_->setProcess(popover, static_cast<std::uint32_t>(getpid()));
    const xcb_window_t other = wm_->createWindow("mail", "org.example.Mail");
    // Only the difference from our own id matters here; no process is started for it.
    wm_->setProcess(other, static_cast<std::uint32_t>(getpid()) + 1);
    wm_->activate(editor);
    auto source = makeSource();
    std::vector<std::optional<std::string>> seen;
    source->addActivationObserver([&](const auto& app) { seen.push_back(app ? app->identifier : std::nullopt); });

    wm_->activate(popover);
    source->frontmostApplication();  // its round trip queues the notification
    source->dispatchEvents();
    // The popover is the active window now, yet the application before it is still the answer.
    EXPECT_EQ(source->frontmostApplication()->identifier, "org.example.Editor");
    EXPECT_TRUE(seen.empty());
    wm_->activate(other);  // another process's window is one
    source->frontmostApplication();
    source->dispatchEvents();
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"org.example.Mail"}));
}

// A server of its own, ended and started again on the same display.
TEST(X11FrontmostApplicationLoss, ALostServerIsToldOnceClosesTheDescriptorAndComesBack) {
    ASSERT_TRUE(test::XvfbServer::available()) << "Xvfb is not installed (scripts/packages.txt lists it)";
    test::XvfbServer server;
    ASSERT_TRUE(server.running());
    test::TempDir apps;
    auto wm = std::make_unique<test::FakeWindowManager>(server.display());
    wm->activate(wm->createWindow("xterm", "XTerm"));
    X11FrontmostApplicationSource source(server.display(), DesktopEntryIndex({apps.path()}, "C"));
    ASSERT_TRUE(source.isConnected());
    std::vector<std::optional<Application>> seen;
    source.addActivationObserver([&](const auto& app) { seen.push_back(app); });

    // The window manager disconnects first, so it is never left holding a connection to a server
    // that has ended.
    wm.reset();
    server.stop();
    // The descriptor is still open at this point: the source notices the loss only when it
    // dispatches.
    const int descriptor = source.fileDescriptor();
    ASSERT_GE(descriptor, 0);
    pollfd p{descriptor, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10'000), 1);  // the dead connection reads as ready
    source.dispatchEvents();
    EXPECT_TRUE(source.isLost());
    EXPECT_EQ(source.fileDescriptor(), -1);  // nothing left to spin on
    EXPECT_EQ(source.frontmostApplication(), std::nullopt);
    // Losing the server is told to observers as one call with no application.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::nullopt);
    // Dispatching again on a lost source must neither fail nor tell the observers a second time.
    source.dispatchEvents();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(source.reconnect());  // no server yet

    ASSERT_TRUE(server.restart());
    test::FakeWindowManager back(server.display());
    // The window is made active before the source reconnects, so the application must be found by
    // reading the display, not by waiting for a change.
    back.activate(back.createWindow("xterm", "XTerm"));
    EXPECT_TRUE(source.reconnect());
    EXPECT_FALSE(source.isLost());
    EXPECT_GE(source.fileDescriptor(), 0);
    // The folder of desktop entries is empty, so the class serves as both id and name.
    EXPECT_EQ(source.frontmostApplication(), std::optional(Application{"XTerm", "XTerm"}));
}

TEST(X11FrontmostApplicationSource, WithoutDisplayNoApplicationIsInFront) {
    // An empty name, one without a display number and a socket path that does not exist. Creating
    // the source must not throw for these, and each call on it has to be harmless.
    for (const std::string display : {"", ":nowhere", "/nonexistent/socket:0"}) {
        X11FrontmostApplicationSource source(display, DesktopEntryIndex({}, ""));
        EXPECT_FALSE(source.isConnected()) << display;
        EXPECT_EQ(source.fileDescriptor(), -1);
        EXPECT_EQ(source.frontmostApplication(), std::nullopt);
        source.dispatchEvents();
    }
}

}  // namespace
}  // namespace orvane
