/*
 * Exercises an update controller from outside: when it counts as configured, when an automatic
 * check is due, what a check offers or refuses, and how it ends when destroyed. Apart from the
 * version label test, each test builds a ControllerWorld of its own, through which the stored
 * settings and the downloads folder can be read back. The package tests publish a feed, start a
 * check, wait for it and compare the signals received. The canCheckForUpdates flag carries much of
 * the proof, since it drops as soon as a check starts and rises again once the check is over.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <QApplication>

#include "ControllerWorld.h"

namespace orvane {
namespace {

using test::ControllerWorld;
using test::UpdateFeedWorld;
using test::waitForCheck;

// Feed and key are both judged after trimming white space: a feed of spaces and a newline counts
// as missing, while a good pair wrapped in tabs and newlines passes. The last rows fix how narrow
// the placeholder rule is: "REPLACE_ME" is refused even behind a newline and a space, yet
// "REPLACEMENT" is accepted, so starting with REPLACE is not enough to turn a key down.
TEST(UpdaterController, IsConfiguredOnlyWithAFeedAndARealKey) {
    struct Case {
        std::string feed, key;
        bool configured;
    };
    const Case cases[] = {
        {"", "", false},
        {"https://updates.example/appcast.xml", "", false},
        {"", "bm90IHJlYWxseSBhIGtleQ==", false},
        {"   \n", "bm90IHJlYWxseSBhIGtleQ==", false},
        {"https://updates.example/appcast.xml", " \t", false},
        {"https://updates.example/appcast.xml", "REPLACE_WITH_PUBLIC_ED_KEY", false},
        {"https://updates.example/appcast.xml", "\n REPLACE_ME", false},
        {" https://updates.example/appcast.xml\n", "\tbm90IHJlYWxseSBhIGtleQ== \n", true},
        {"https://updates.example/appcast.xml", "REPLACEMENT", true},
    };
    for (const Case& c : cases) {
        ControllerWorld world;
        auto controller = world.make(c.feed, c.key);
        EXPECT_EQ(controller->isConfigured(), c.configured) << "[" << c.feed << "] [" << c.key << "]";
        EXPECT_EQ(controller->canCheckForUpdates(), c.configured);
    }
}

TEST(UpdaterController, UnconfiguredStartsNothingAndKeepsBothFlagsFalse) {
    ControllerWorld world;
    auto controller = world.make("https://updates.example/appcast.xml", "REPLACE_WITH_PUBLIC_ED_KEY");
    int canCheckChanges = 0;
    // Counting changes, and not just reading the flag at the end, also catches a check that starts
    // and finishes before the expectations run.
    QObject::connect(controller.get(), &UpdaterController::canCheckForUpdatesChanged, [&] { ++canCheckChanges; });

    controller->checkForUpdates();
    controller->runAutomaticCheckIfDue();
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->canCheckForUpdates());
    EXPECT_FALSE(controller->automaticallyChecksForUpdates());
    EXPECT_EQ(canCheckChanges, 0);

    // The checkbox is disabled in the interface; a toggle changes this object only.
    controller->setAutomaticallyChecksForUpdates(true);
    EXPECT_TRUE(controller->automaticallyChecksForUpdates());
    // The toggle shows on the object, but the store must stay without a single key, so an
    // unconfigured build leaves no preference behind.
    QSettings settings = world.settings();
    EXPECT_TRUE(settings.allKeys().isEmpty()) << settings.allKeys().join(",").toStdString();
}

TEST(UpdaterController, VersionLabelShowsVersionAndBuild) {
    struct Case {
        std::map<std::string, std::string> bundle;
        std::string label;
    };
    // Version and build fall back separately, to 0.0.0 and 1. An empty build string is treated
    // like a missing one, so the last row reads "0.1.2 (1)" and not "0.1.2 ()".
    const Case cases[] = {
        {{{"CFBundleShortVersionString", "0.1.2"}, {"CFBundleVersion", "29"}}, "0.1.2 (29)"},
        {{{"CFBundleShortVersionString", "0.1.2"}}, "0.1.2 (1)"},
        {{{"CFBundleVersion", "29"}}, "0.0.0 (29)"},
        {{{"CFBundleShortVersionString", "0.1.2"}, {"CFBundleVersion", ""}}, "0.1.2 (1)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdaterController::appVersionLabel(BundleInfo(c.bundle)).toStdString(), c.label);
}

TEST(UpdaterController, AutomaticCheckIsDueOncePerDay) {
    ControllerWorld world;
    auto controller = world.make("https://updates.example/appcast.xml", "bm90IHJlYWxseSBhIGtleQ==");
    const QDateTime now = QDateTime::fromString("2026-12-20T12:00:00Z", Qt::ISODate);
    struct Case {
        std::optional<QDateTime> lastCheck;
        bool due;
    };
    // The limit is inclusive: 86399 seconds after the last check is too early, 86400 is due. A
    // stored time in the future is due as well; otherwise a corrected clock would hold checks back
    // until that time had passed.
    const Case cases[] = {{std::nullopt, true},
                          {now.addSecs(-60), false},
                          {now.addSecs(-(24 * 3600 - 1)), false},
                          {now.addSecs(-24 * 3600), true},
                          {now.addDays(-3), true},
                          {now.addDays(2), true}};  // the clock was set back
    for (const Case& c : cases) {
        QSettings settings = world.settings();
        if (c.lastCheck) {
            settings.setValue(UpdaterController::lastCheckKey, *c.lastCheck);
        } else {
            settings.remove(UpdaterController::lastCheckKey);
        }
        settings.sync();
        // Built only after the time is stored and synced, so the case holds whether a controller
        // reads the setting when it is made or when it is asked.
        auto fresh = world.make("https://updates.example/appcast.xml", "bm90IHJlYWxseSBhIGtleQ==");
        EXPECT_EQ(fresh->automaticCheckDue(now), c.due)
            << (c.lastCheck ? c.lastCheck->toString(Qt::ISODate).toStdString() : "never");
    }
}

class UpdaterControllerFeedTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so a missing tool shows up
    // as this one message and not as a confusing feed failure.
    void SetUp() override {
        ASSERT_TRUE(UpdateFeedWorld::shared().ready()) << "openssl or python3 missing (scripts/packages.txt lists them)";
    }
};

TEST_F(UpdaterControllerFeedTest, UserCheckOffersTheVerifiedPackageAndCannotRestartWhileRunning) {
    ControllerWorld world;
    std::string package(5000, 'p');
    // The same bytes are passed twice here; the refusal test passes an altered copy as the second
    // argument.
    auto controller = world.make(test::publishPackage("controller_good", "30", package, package, "Calmer nights."),
                                 UpdateFeedWorld::shared().keys.publicKeyBase64);
    QString offeredVersion, offeredFile, offeredNotes;
    qlonglong offeredBuild = 0;
    QObject::connect(controller.get(), &UpdaterController::updateOffered,
                     [&](const QString& version, qlonglong build, const QString& notes, const QString& file) {
                         offeredVersion = version;
                         offeredBuild = build;
                         offeredNotes = notes;
                         offeredFile = file;
                     });
    int finished = 0;
    QObject::connect(controller.get(), &UpdaterController::checkFinished, [&] { ++finished; });

    ASSERT_TRUE(controller->canCheckForUpdates());
    controller->checkForUpdates();
    EXPECT_FALSE(controller->canCheckForUpdates());
    controller->checkForUpdates();  // ignored: a check is running
    ASSERT_TRUE(waitForCheck(*controller));
    // Lets events that are still queued arrive before the count is read, so a second finish caused
    // by the repeated call would be noticed.
    QCoreApplication::processEvents();

    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(controller->canCheckForUpdates());
    EXPECT_EQ(offeredVersion, "0.1.3");
    EXPECT_EQ(offeredBuild, 30);
    EXPECT_EQ(offeredNotes, "Calmer nights.");
    EXPECT_EQ(offeredFile.toStdString(), (world.downloads() / "Orvane-0.1.3.tar.gz").string());
    // Comparing the content as well as the path shows that the offered file is the complete
    // package, all 5000 bytes of it.
    EXPECT_EQ(test::readFile(offeredFile.toStdString()), package);
}

TEST_F(UpdaterControllerFeedTest, RefusedPackageIsReportedAndNothingIsOffered) {
    ControllerWorld world;
    std::string package(5000, 'p');
    std::string tampered = package;
    // Changes one byte and keeps the length at 5000, so a comparison of sizes alone could not
    // explain the refusal.
    tampered[17] = 'q';
    auto controller = world.make(test::publishPackage("controller_tampered", "30", package, tampered, "Calmer nights."),
                                 UpdateFeedWorld::shared().keys.publicKeyBase64);
    QString failure;
    bool failureUserInitiated = false;
    bool offered = false;
    QObject::connect(controller.get(), &UpdaterController::updateCheckFailed, [&](const QString& message, bool user) {
        failure = message;
        failureUserInitiated = user;
    });
    QObject::connect(controller.get(), &UpdaterController::updateOffered, [&] { offered = true; });

    controller->checkForUpdates();
    ASSERT_TRUE(waitForCheck(*controller));

    EXPECT_FALSE(offered);
    EXPECT_TRUE(failureUserInitiated);
    EXPECT_TRUE(failure.contains("does not match the update key")) << failure.toStdString();
    // A refused download must not stay on disk, where it could later be taken for a good package.
    EXPECT_TRUE(test::folderIsEmpty(world.downloads()));
}

TEST_F(UpdaterControllerFeedTest, AutomaticCheckRunsAtMostOncePerDayAndOnlyWhileEnabled) {
    ControllerWorld world;
    std::string package(100, 'p');
    auto controller = world.make(test::publishPackage("controller_auto", "30", package, package, "Calmer nights."),
                                 UpdateFeedWorld::shared().keys.publicKeyBase64);
    EXPECT_TRUE(controller->automaticallyChecksForUpdates());  // on by default in a configured build
    int started = 0;
    // The signal fires at both ends of a check. Only changes that leave the flag false are
    // counted, so one full check adds one.
    QObject::connect(controller.get(), &UpdaterController::canCheckForUpdatesChanged, [&] {
        if (!controller->canCheckForUpdates()) ++started;
    });

    controller->runAutomaticCheckIfDue();
    // Read before any wait, so the check has to start, and announce it, within the call itself.
    // The expectations about nothing having started rely on the same behaviour.
    ASSERT_EQ(started, 1);
    ASSERT_TRUE(waitForCheck(*controller));
    controller->runAutomaticCheckIfDue();  // checked a moment ago
    EXPECT_EQ(started, 1);

    QSettings settings = world.settings();
    // With the last check time gone a check is due again, which leaves the switch as the only
    // thing that can hold the next one back.
    settings.remove(UpdaterController::lastCheckKey);
    settings.sync();
    auto disabled = world.make(UpdateFeedWorld::shared().url("controller_auto", "appcast.xml"),
                               UpdateFeedWorld::shared().keys.publicKeyBase64);
    disabled->setAutomaticallyChecksForUpdates(false);
    // Read through a fresh settings object: in a configured build the choice is stored, unlike in
    // the unconfigured case.
    EXPECT_FALSE(world.settings().value(UpdaterController::automaticChecksKey).toBool());
    disabled->runAutomaticCheckIfDue();
    EXPECT_TRUE(disabled->canCheckForUpdates());  // nothing started
}

// Quitting with a check in flight: the feed's server took the connection and says nothing
// (the check waits in the TLS handshake). Destroying the controller ends the check at once
// instead of waiting out the network time-outs (a minute without a byte).
TEST_F(UpdaterControllerFeedTest, DestroyedDuringACheckEndsItAtOnce) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // Zero initialisation leaves the port at 0, which asks the kernel for a free one, so parallel
    // runs do not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // Overwrites the address with the port the kernel picked. It is in network byte order, hence
    // the ntohs when the feed URL is built.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string feed = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/appcast.xml";

    ControllerWorld world;
    auto controller = world.make(feed, UpdateFeedWorld::shared().keys.publicKeyBase64);
    controller->checkForUpdates();
    ASSERT_FALSE(controller->canCheckForUpdates());
    // The check is inside libcurl once the server's side has the connection.
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // The accepted socket stays open and silent until the controller is gone. Closing it earlier
    // would end the handshake from the server's side, and the test would no longer show that
    // destruction does it.
    ASSERT_GE(peer, 0);

    const auto start = std::chrono::steady_clock::now();
    controller.reset();
    // A hang guard well inside the minute the idle time-out takes, not a speed target.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
        << "the controller waited for the check's network time-out";
    ::close(peer);
    ::close(listener);
}

}  // namespace
}  // namespace orvane
