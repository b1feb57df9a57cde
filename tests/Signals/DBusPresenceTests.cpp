/*
 * Runs SystemPresenceMonitor over a DBusPresenceSource against two private bus daemons, one
 * standing in for the session bus and one for the system bus. Fake logind and screen saver objects
 * answer the questions asked at start, while signals sent from the connections that own the
 * service names play the later changes. Received signals turn into reports only while the main
 * thread pumps the event loop, so the tests wait on a condition through waitFor or sendUntil
 * instead of checking straight after a send. A fake's state and the bus addresses must be in place
 * before a monitor starts.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QMetaClassInfo>

#include <functional>
#include <thread>

#include "Platform/DBusPresenceSource.h"
#include "Signals/SystemPresenceMonitor.h"
#include "Support/PrivateDBusDaemon.h"

namespace orvane {
namespace {

// GetSession answers with this path and sessionSignal sends from it, so the two must stay the same
// for the monitor to match a Lock or Unlock to its session.
const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_3");

// QCoreApplication keeps references to argc and argv for its whole life, so they are static like
// the application itself.
QCoreApplication& qtApplication() {
    if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;  // another test's
    static int argc = 1;
    static char name[] = "signals_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Pumps events until the condition holds or the time is up. The condition is checked once more at
// the end, so a change made by the last pass still counts. A condition that is always false turns
// this into a plain pump for the full timeout.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Subscriptions take effect a moment after start: send until the effect shows.
bool sendUntil(const std::function<void()>& send, const std::function<bool()>& done) {
    // 40 rounds of up to 250 ms give about 10 s, the same limit as waitFor's default. The signal
    // may go out several times, so use this only where a repeat adds no further report. If the
    // condition already holds, nothing is sent.
    for (int i = 0; i < 40 && !done(); ++i) {
        send();
        waitFor(done, 250);
    }
    return done();
}

}  // namespace

// logind's manager as far as the presence source asks it.
class FakeLogin1Manager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // Written by GetSession alone, so a test can tell that the session was looked up by its id and
    // not by process.
    QString askedFor;
public slots:
    QDBusObjectPath GetSession(const QString& id) {
        askedFor = id;
        return QDBusObjectPath(sessionPath);
    }
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(sessionPath); }
};

// Screen savers and a logind session that are already active or locked when the monitor
// starts: their state is asked for, not only their changes heard.
class FakeFreedesktopScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    bool active = false;
public slots:
    bool GetActive() { return active; }
};

class FakeGnomeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.ScreenSaver")
public:
    bool active = false;
public slots:
    bool GetActive() { return active; }
};

// LockedHint is a property, not a slot, so this object must be registered with ExportAllProperties
// to be readable over the bus.
class FakeLogin1Session : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
public:
    bool locked = false;
    bool lockedHint() const { return locked; }
};

namespace {

// The daemons are shared by the whole suite, while connections, names and monitors are made anew
// for each test. A name registered on a connection is freed when that connection closes, which
// lets the next test register it again.
class DBusPresenceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves both pointers null; the first assertion in SetUp then ends each test before they
        // are dereferenced.
        if (!test::PrivateDBusDaemon::available()) return;
        sessionBus_ = new test::PrivateDBusDaemon();
        systemBus_ = new test::PrivateDBusDaemon();
    }
    static void TearDownTestSuite() {
        delete sessionBus_;
        delete systemBus_;
        sessionBus_ = systemBus_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(test::PrivateDBusDaemon::available()) << "dbus-daemon is not installed (scripts/packages.txt lists it)";
        ASSERT_TRUE(sessionBus_->running() && systemBus_->running()) << "dbus-daemon did not start";
        qtApplication();
        // Must precede startMonitor, whose source finds both buses through these variables. The
        // session id set here is the one expected later in askedFor.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(sessionBus_->address()));
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray::fromStdString(systemBus_->address()));
        qputenv("XDG_SESSION_ID", "3");

        logind_ = std::make_unique<QDBusConnection>(connect(systemBus_, "logind"));
        // Owning the name makes this connection the service's sender, so signals sent from it
        // count as logind's.
        ASSERT_TRUE(logind_->registerService("org.freedesktop.login1"));
        ASSERT_TRUE(logind_->registerObject("/org/freedesktop/login1", &manager_, QDBusConnection::ExportAllSlots));
        screenSaver_ = std::make_unique<QDBusConnection>(connect(sessionBus_, "screensaver"));
        ASSERT_TRUE(screenSaver_->registerService("org.freedesktop.ScreenSaver"));
        ASSERT_TRUE(screenSaver_->registerService("org.gnome.ScreenSaver"));
    }

    void TearDown() override {
        // Monitors go first: their callbacks refer to vectors local to the test body, which are
        // already gone, so no event may reach them from here on.
        monitors_.clear();
        for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
        connections_.clear();
    }

    // Qt looks connections up by name and hands back the existing one for a name in use. The
    // running number keeps names apart within a test, as in test-logind-0, then
    // test-screensaver-1, then test-impostor-2. Each call thus gets its own connection and its own
    // sender identity on the bus.
    QDBusConnection connect(test::PrivateDBusDaemon* daemon, const char* role) {
        const QString name = QStringLiteral("test-%1-%2").arg(role).arg(connections_.size());
        connections_.push_back(name);
        return QDBusConnection::connectToBus(QString::fromStdString(daemon->address()), name);
    }

    // A monitor over a D-Bus source that reads the buses from the environment.
    SystemPresenceMonitor& startMonitor(std::vector<bool>& reports) {
        // The reports vector is captured by reference and must outlive the listening. The monitors
        // are held by pointer, so a returned reference stays valid when a second monitor is added.
        std::vector<std::unique_ptr<PresenceEventSource>> sources;
        sources.push_back(std::make_unique<DBusPresenceSource>());
        monitors_.push_back(std::make_unique<SystemPresenceMonitor>(std::move(sources)));
        monitors_.back()->start([&reports](bool away) { reports.push_back(away); });
        return *monitors_.back();
    }

    // Only queues the signal and returns; the receiver sees it once the bus has routed it and the
    // event loop has run. The sender is whichever connection is passed in.
    static void send(QDBusConnection& bus, const QString& path, const char* interface, const char* name,
                     const QVariantList& arguments = {}) {
        QDBusMessage signal = QDBusMessage::createSignal(path, QString::fromLatin1(interface), QString::fromLatin1(name));
        signal.setArguments(arguments);
        bus.send(signal);
    }
    void prepareForSleep(bool sleeping) {
        send(*logind_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {sleeping});
    }
    void sessionSignal(const char* name) { send(*logind_, sessionPath, "org.freedesktop.login1.Session", name); }
    void screenSaverActive(const char* service, const char* path, bool active) {
        // The service name doubles as the interface name, since both screen savers use one string
        // for the two.
        send(*screenSaver_, QString::fromLatin1(path), service, "ActiveChanged", {active});
    }

    static test::PrivateDBusDaemon* sessionBus_;
    static test::PrivateDBusDaemon* systemBus_;
    // Declared before the connections, so it is destroyed after the connection that exports it.
    FakeLogin1Manager manager_;
    std::unique_ptr<QDBusConnection> logind_, screenSaver_;
    std::vector<QString> connections_;
    std::vector<std::unique_ptr<SystemPresenceMonitor>> monitors_;
};

test::PrivateDBusDaemon* DBusPresenceTest::sessionBus_ = nullptr;
test::PrivateDBusDaemon* DBusPresenceTest::systemBus_ = nullptr;

using Reasons = std::set<std::string>;

TEST_F(DBusPresenceTest, SleepLockAndScreenSaversFollowTheAwayRules) {
    std::vector<bool> reports;
    SystemPresenceMonitor& monitor = startMonitor(reports);
    // The expected value is copied into the returned lambda, which outlives this call; reports is
    // held by reference so that each check sees its current content.
    auto reportsAre = [&](std::vector<bool> expected) { return [&reports, expected] { return reports == expected; }; };
    auto reasonsAre = [&](Reasons expected) { return [&monitor, expected] { return monitor.awayReasons() == expected; }; };

    // Repeated Lock signals are harmless here: the reason is already set after the first one, so
    // there is still a single report.
    ASSERT_TRUE(sendUntil([&] { sessionSignal("Lock"); }, reportsAre({true})));
    EXPECT_EQ(manager_.askedFor, "3");
    EXPECT_EQ(monitor.awayReasons(), Reasons{"lock"});

    prepareForSleep(true);
    ASSERT_TRUE(waitFor(reasonsAre({"lock", "sleep"})));
    prepareForSleep(false);  // waking keeps the user away while locked
    ASSERT_TRUE(waitFor(reasonsAre({"lock"})));
    EXPECT_EQ(reports, std::vector<bool>{true});

    // Screen savers and logind share the single reason "lock", so an inactive GNOME screen saver
    // ends the lock that logind announced. The same sharing lets logind's Unlock below end what
    // the freedesktop screen saver began.
    ASSERT_TRUE(sendUntil([&] { screenSaverActive("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", false); },
                          reportsAre({true, false})));
    ASSERT_TRUE(sendUntil(
        [&] { screenSaverActive("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", true); },
        reportsAre({true, false, true})));
    sessionSignal("Unlock");
    ASSERT_TRUE(waitFor(reportsAre({true, false, true, false})));
    ASSERT_TRUE(sendUntil([&] { screenSaverActive("org.freedesktop.ScreenSaver", "/ScreenSaver", true); },
                          reportsAre({true, false, true, false, true})));
    prepareForSleep(true);
    ASSERT_TRUE(waitFor(reasonsAre({"lock", "sleep"})));
    // Sleep joined an existing lock, so the user was away already and no sixth report follows.
    EXPECT_EQ(reports.size(), 5u);
}

TEST_F(DBusPresenceTest, AScreenSaverActiveOrASessionLockedAtStartIsAway) {
    FakeFreedesktopScreenSaver freedesktop;
    FakeGnomeScreenSaver gnome;
    FakeLogin1Session session;
    struct Case {
        const char* name;
        QObject* object;
        QDBusConnection* bus;
        QString path;
        std::function<void(bool)> set;
    };
    const Case cases[] = {
        {"freedesktop", &freedesktop, screenSaver_.get(), "/org/freedesktop/ScreenSaver",
         [&](bool on) { freedesktop.active = on; }},
        {"freedesktop on KDE's path", &freedesktop, screenSaver_.get(), "/ScreenSaver",
         [&](bool on) { freedesktop.active = on; }},
        {"gnome", &gnome, screenSaver_.get(), "/org/gnome/ScreenSaver", [&](bool on) { gnome.active = on; }},
        {"logind session", &session, logind_.get(), sessionPath, [&](bool on) { session.locked = on; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is set and the object exported before the monitor starts, because no signal
        // follows: the report awaited below can come only from asking.
        c.set(true);
        ASSERT_TRUE(c.bus->registerObject(c.path, c.object, QDBusConnection::ExportAllSlots |
                                                                  QDBusConnection::ExportAllProperties));
        std::vector<bool> reports;
        SystemPresenceMonitor& monitor = startMonitor(reports);
        EXPECT_TRUE(waitFor([&] { return reports == std::vector<bool>{true}; })) << ::testing::PrintToString(reports);
        EXPECT_EQ(monitor.awayReasons(), Reasons{"lock"});
        // The state read at start ends as any other.
        const bool screenSaver = c.bus == screenSaver_.get();
        c.set(false);
        ASSERT_TRUE(sendUntil(
            [&] {
                if (screenSaver) {
                    // The first class info entry holds the object's D-Bus interface name, so one
                    // branch serves both screen savers.
                    send(*c.bus, c.path, c.object->metaObject()->classInfo(0).value(), "ActiveChanged", {false});
                } else {
                    sessionSignal("Unlock");
                }
            },
            [&] { return reports == std::vector<bool>{true, false}; }));
        // The monitor stays in monitors_ until TearDown while reports ends with this pass of the
        // loop, so it has to stop here.
        monitor.stop();
        c.bus->unregisterObject(c.path);
        // Nothing active: a fresh start stays present.
        std::vector<bool> quiet;
        SystemPresenceMonitor& fresh = startMonitor(quiet);
        // Waits the full 300 ms, giving a mistaken report time to arrive before the check that
        // there is none.
        waitFor([] { return false; }, 300);
        EXPECT_TRUE(quiet.empty());
        EXPECT_FALSE(fresh.isAway());
        fresh.stop();
    }
}

TEST_F(DBusPresenceTest, SignalsFromAnotherSenderThanTheServiceAreIgnored) {
    std::vector<bool> reports;
    SystemPresenceMonitor& monitor = startMonitor(reports);
    ASSERT_TRUE(sendUntil([&] { sessionSignal("Lock"); }, [&] { return reports.size() == 1; }));

    // Joins the same bus but owns no service name, so its signals match the real ones in path,
    // interface and member and differ only in sender.
    QDBusConnection impostor = connect(systemBus_, "impostor");
    // Once a method call of the impostor returns, the bus has passed its signals on, so the
    // real service's next signal reaches the monitor after them.
    auto impostorSends = [&](const QString& path, const char* interface, const char* name, QVariantList args) {
        send(impostor, path, interface, name, args);
        impostor.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "GetId"));
    };

    impostorSends(sessionPath, "org.freedesktop.login1.Session", "Unlock", {});
    // A genuine signal serves as a marker. Had the Unlock before it been accepted, the reasons
    // would now be "sleep" alone instead of "lock" and "sleep".
    prepareForSleep(true);
    ASSERT_TRUE(waitFor([&] { return monitor.awayReasons().count("sleep") > 0; }));
    EXPECT_EQ(monitor.awayReasons(), (Reasons{"lock", "sleep"}));

    sessionSignal("Unlock");
    prepareForSleep(false);
    ASSERT_TRUE(waitFor([&] { return !monitor.isAway(); }));
    impostorSends("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {true});
    // The same marker idea: an accepted PrepareForSleep would leave "sleep" beside "lock".
    sessionSignal("Lock");
    ASSERT_TRUE(waitFor([&] { return monitor.isAway(); }));
    EXPECT_EQ(monitor.awayReasons(), Reasons{"lock"});
    EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));
}

TEST_F(DBusPresenceTest, StoppedMonitorHearsNothing) {
    std::vector<bool> stoppedReports, witnessReports;
    SystemPresenceMonitor& stopped = startMonitor(stoppedReports);
    // The witness listens to the same bus, so its changes prove that the signals were delivered
    // and that the other monitor's silence is not just a lost message.
    SystemPresenceMonitor& witness = startMonitor(witnessReports);
    stopped.stop();
    ASSERT_TRUE(sendUntil([&] { prepareForSleep(true); }, [&] { return witness.isAway(); }));
    ASSERT_TRUE(sendUntil([&] { prepareForSleep(false); }, [&] { return !witness.isAway(); }));
    EXPECT_TRUE(stoppedReports.empty());
    EXPECT_FALSE(stopped.isAway());
}

TEST_F(DBusPresenceTest, RestartDropsEventsHeardBeforeIt) {
    std::vector<bool> oldReports, newReports;
    SystemPresenceMonitor& monitor = startMonitor(oldReports);
    ASSERT_TRUE(sendUntil([&] { prepareForSleep(true); }, [&] { return oldReports.size() == 1; }));
    prepareForSleep(false);
    ASSERT_TRUE(waitFor([&] { return oldReports.size() == 2; }));

    // The signal reaches the old connection while the main thread is busy (the method call
    // returns once the bus has routed it); the restart comes before the event loop runs
    // again, so the new subscription must never hear it.
    prepareForSleep(true);
    logind_->call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Starts again without a stop in between, so start itself has to drop the old subscription
    // along with its pending signal.
    monitor.start([&newReports](bool away) { newReports.push_back(away); });
    waitFor([] { return false; }, 500);  // let anything queued be delivered
    EXPECT_TRUE(newReports.empty());
    EXPECT_FALSE(monitor.isAway());
    // Still the first true and false: the pending sleep signal did not reach the old callback
    // either.
    EXPECT_EQ(oldReports.size(), 2u);
}

TEST_F(DBusPresenceTest, MissingBusesAreSkipped) {
    DBusPresenceSource source({QString(), QStringLiteral("unix:path=/nonexistent/orvane-test-bus")});
    bool called = false;
    source.start([&](const std::string&, bool) { called = true; });
    EXPECT_FALSE(source.hasSessionBus());
    EXPECT_FALSE(source.hasSystemBus());
    // Gives a report that was queued instead of made directly the chance to show before the check.
    QCoreApplication::processEvents();
    source.stop();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace orvane

#include "DBusPresenceTests.moc"
