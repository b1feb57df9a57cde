// The tray application started while `orvane daemon` plays: the daemon has no window to
// show, so it hands its place over (it fades out, stops and gives its names up) and the tray
// application plays on from where it was: the same station, volume and pause. Both run as
// processes on the suite's private bus and X server, with a private sound server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include "Services/Control/ControlNames.h"
#include "Services/Mpris/MediaSession.h"
#include "Support/ChildProcess.h"
#include "Support/PrivateHome.h"
#include "Support/PulseDaemon.h"
#include "Support/Subprocess.h"
#include "Support/TestSupport.h"
#include "UiTestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr int generousMs = 240000;  // a hang guard: the first second of music on a busy machine

// Makes a blocking Properties.Get call of at most 20 seconds. An error or an empty reply gives an
// invalid QVariant, which converts to "", false or 0, so a poll made before the service is up
// reads as "not yet" rather than failing.
QVariant property(const char* service, const char* path, const QString& interface, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 20000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // Get wraps its value in a D-Bus variant, so it is unwrapped twice: first the QDBusVariant,
    // then the QVariant inside.
    return reply.arguments().first().value<QDBusVariant>().variant();
}
QVariant control(const char* name) {
    return property(control::serviceName, control::objectPath, QString::fromLatin1(control::interfaceName),
                    QString::fromLatin1(name));
}
QVariant player(const char* interface, const char* name) {
    return property(MediaSession::serviceName, MediaSession::objectPath, QString::fromLatin1(interface),
                    QString::fromLatin1(name));
}
// Returns once the call is answered or has failed. The QVariant's own type decides the D-Bus
// argument type, so callers pass a QString, a double or a bool as the method expects. A failure is
// recorded but does not end the test.
void steer(const char* method, const QVariant& argument) {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(control::serviceName),
                                                       QString::fromLatin1(control::objectPath),
                                                       QString::fromLatin1(control::interfaceName),
                                                       QString::fromLatin1(method));
    call << argument;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 20000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method << ": " << reply.errorMessage().toStdString();
}
// Compares the owner's process id, because during a takeover the same name is held by one process
// and then by another; asking only whether it is registered could not tell them apart.
bool ownerIs(const char* name, pid_t pid) {
    const auto owner = QDBusConnection::sessionBus().interface()->servicePid(QString::fromLatin1(name));
    return owner.isValid() && static_cast<pid_t>(owner.value()) == pid;
}
// The player has loaded its model: playing, or paused by the user.
bool ready() {
    const QString status = player("org.mpris.MediaPlayer2.Player", "PlaybackStatus").toString();
    return status == QStringLiteral("Playing") || status == QStringLiteral("Paused");
}

// The process ids of the streams playing into the private sound server.
std::vector<std::string> streamOwners() {
    const std::string listing = test::runCommand({"pactl", "list", "sink-inputs"}).out;
    std::vector<std::string> owners;
    const std::string key = "application.process.id = \"";
    // Cuts out the text between the key's opening quote and the next one: a line with
    // application.process.id = "4242" adds "4242". A process with two streams is listed twice,
    // which the comparison in the test depends on.
    for (std::size_t at = listing.find(key); at != std::string::npos; at = listing.find(key, at + 1)) {
        const std::size_t from = at + key.size();
        owners.push_back(listing.substr(from, listing.find('"', from) - from));
    }
    return owners;
}

struct TakeOverCase {
    const char* name;
    const char* station;
    double volume;
    bool paused;
};

// Gives each case its own home folder and sound server. A failed assertion in SetUp keeps the test
// body from running.
class TakeOver : public ::testing::TestWithParam<TakeOverCase> {
protected:
    void SetUp() override {
        test::uiApplication();
        ASSERT_TRUE(test::uiHasDisplay() && !test::uiBusAddress().empty()) << "needs Xvfb and dbus-daemon (scripts/packages.txt lists them)";
        ASSERT_TRUE(test::PulseDaemon::available() && test::programOnPath("pactl")) << "needs PulseAudio (scripts/packages.txt lists it)";
        const fs::path exported = test::binaryDir() / "models/mrt2_small";
        ASSERT_TRUE(fs::exists(exported / "mrt2_small.mlxfn")) << "the build exports the small model";
        fs::create_directories(home_.modelsRoot());
        // A link puts the built model where the private home expects it, without copying its
        // files.
        fs::create_directory_symlink(exported, home_.modelsRoot() / "mrt2_small");
        pulse_ = std::make_unique<test::PulseDaemon>();
        // This process needs the private server too: streamOwners() runs pactl from here.
        pulse_->useInThisProcess();
    }

    // The environment for a child process: with a window it uses the X server, without one DISPLAY
    // is emptied. The model hub points at a path that does not exist, so no model can come from
    // there, and system bus traffic goes to the suite's bus.
    std::vector<std::string> environment(bool window) const {
        std::vector<std::string> env = home_.environment();
        env.insert(env.end(), {"ORVANE_MODEL_HUB=file:///nonexistent", "ORVANE_SKIP_WHATS_NEW=1",
                               "DBUS_SYSTEM_BUS_ADDRESS=" + test::uiBusAddress()});
        env.push_back(window ? "QT_QPA_PLATFORM=xcb" : "DISPLAY=");
        return env;
    }

    // Members are destroyed in reverse order, so the sound server goes before the home folder.
    test::PrivateHome home_;
    std::unique_ptr<test::PulseDaemon> pulse_;
};

TEST_P(TakeOver, TheTrayApplicationPlaysOnWhereTheDaemonWas) {
    const TakeOverCase& c = GetParam();
    test::ChildProcess daemon({"daemon"}, environment(false), home_ / "daemon.out", home_ / "daemon.err");
    // Both conditions count: the name must belong to this daemon, and its player must have got as
    // far as playing or paused, before it is steered.
    ASSERT_TRUE(test::waitFor([&] { return ownerIs(control::serviceName, daemon.pid()) && ready(); }, generousMs))
        << test::readFile(home_ / "daemon.err");
    EXPECT_FALSE(player("org.mpris.MediaPlayer2", "CanRaise").toBool());
    steer("SetStation", QString::fromLatin1(c.station));
    steer("SetVolume", c.volume);
    steer("SetPaused", c.paused);
    // The tray application must not start before the new station is reported, or there would be no
    // settled state to compare with after the handover.
    ASSERT_TRUE(test::waitFor([&] { return control("Station").toString() == QString::fromLatin1(c.station); }, generousMs));

    // Taken before the launch, so both printed times include the tray application's own start-up.
    const auto started = std::chrono::steady_clock::now();
    const auto msSinceStart = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    };
    test::ChildProcess tray({}, environment(true), home_ / "tray.out", home_ / "tray.err");
    // The daemon leaves on its own, cleanly, saying why.
    const int exit = daemon.wait(std::chrono::milliseconds(generousMs));
    // A result of -1 means no exit within the time limit; anything else is a wait status, which
    // the W macros below decode.
    ASSERT_NE(exit, -1) << "the daemon did not hand over\n" << test::readFile(home_ / "tray.err");
    const auto daemonGone = static_cast<long long>(msSinceStart());
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << test::readFile(home_ / "daemon.err");
    EXPECT_NE(test::readFile(home_ / "daemon.out").find("\"handed_over\":true"), std::string::npos)
        << test::readFile(home_ / "daemon.out");

    // The tray application owns both names now and has its window to raise.
    ASSERT_TRUE(test::waitFor([&] {
        return ownerIs(control::serviceName, tray.pid()) && ownerIs(MediaSession::serviceName, tray.pid()) && ready();
    }, generousMs)) << test::readFile(home_ / "tray.err");
    // The times are printed for information only; no limit is asserted on them.
    std::printf("%s: the daemon gone %lld ms after the tray start, the tray application ready after %lld ms\n", c.name,
                daemonGone, static_cast<long long>(msSinceStart()));
    EXPECT_TRUE(player("org.mpris.MediaPlayer2", "CanRaise").toBool());
    EXPECT_EQ(control("Station").toString().toStdString(), c.station);
    // The volume travels as a double, so 0.3 must come back without visible rounding.
    EXPECT_DOUBLE_EQ(control("Volume").toDouble(), c.volume);
    EXPECT_EQ(control("Paused").toBool(), c.paused);
    const QString expected = c.paused ? QStringLiteral("Paused") : QStringLiteral("Playing");
    // ready() accepts either status, so the exact one for this case is awaited separately: a
    // player that came up playing in the paused case would fail here.
    EXPECT_TRUE(test::waitFor([&] { return player("org.mpris.MediaPlayer2.Player", "PlaybackStatus").toString() == expected; },
                              generousMs))
        << player("org.mpris.MediaPlayer2.Player", "PlaybackStatus").toString().toStdString();

    // One player is heard: the tray application's stream, the daemon's gone with it.
    if (!c.paused) {
        // The whole list must equal one entry, the tray's process id. A leftover daemon stream or
        // a second tray stream makes it longer, and the poll goes on until the list settles or
        // time runs out.
        EXPECT_TRUE(test::waitFor([&] { return streamOwners() == std::vector<std::string>{std::to_string(tray.pid())}; },
                                  generousMs))
            << ::testing::PrintToString(streamOwners()) << " tray " << tray.pid();
    }

    // A start after that finds a window: it raises it and leaves.
    test::ChildProcess again({}, environment(true), home_ / "again.out", home_ / "again.err");
    const int againExit = again.wait(std::chrono::milliseconds(generousMs));
    ASSERT_NE(againExit, -1);
    EXPECT_TRUE(WIFEXITED(againExit) && WEXITSTATUS(againExit) == 0);
    EXPECT_NE(test::readFile(home_ / "again.err").find("showing its player"), std::string::npos)
        << test::readFile(home_ / "again.err");
    // The third process must not have taken the name from the running tray application.
    EXPECT_TRUE(ownerIs(control::serviceName, tray.pid()));

    // Only the end of the process is checked here, not its exit status.
    tray.signal(SIGTERM);
    EXPECT_NE(tray.wait(std::chrono::milliseconds(generousMs)), -1);
}

// The two cases differ in station, volume and pause, so a value that was reset instead of handed
// over shows up in at least one of them.
const TakeOverCase takeOverCases[] = {
    {"Playing", "jazz", 0.3, false},
    {"Paused", "lofi-hiphop", 0.6, true},
};

// The case name becomes the test's suffix, as in
// Cases/TakeOver.TheTrayApplicationPlaysOnWhereTheDaemonWas/Paused, so names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, TakeOver, ::testing::ValuesIn(takeOverCases),
                         [](const ::testing::TestParamInfo<TakeOverCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
