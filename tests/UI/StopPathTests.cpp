// Every way of ending a playing Orvane, for the tray application and the daemon alike: a
// stop signal (Ctrl+C; SIGTERM from `kill`, `systemctl --user stop` or a logout that stops
// the session's scope; SIGHUP), MPRIS Quit, the popover's Quit (Ctrl+Q typed into it on the
// X server) and a logout: the session manager's (XSMP: save, then die) and the one that
// takes the session bus with it. Each goes through the same
// stop: the output fades, the preferences are written, the process exits 0. What the sound
// server played is recorded from the private sink's monitor; the stream must end in
// silence, not a click.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <X11/SM/SM.h>

#include "Services/Control/ControlNames.h"
#include "Services/Mpris/MediaSession.h"
#include "Support/ChildProcess.h"
#include "Support/PrivateDBusDaemon.h"
#include "Support/PrivateHome.h"
#include "Support/PulseDaemon.h"
#include "Support/Subprocess.h"
#include "Support/TestSupport.h"
#include "UiTestSupport.h"
#include "XsmpSessionManager.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr int generousMs = 240000;  // a hang guard: the first second of music on a busy machine
constexpr int kRate = 48'000;

enum class Face { tray, daemon };
enum class Way { sigterm, sigint, sighup, mprisQuit, popoverQuit, sessionBusLost, sessionManagerLogout };

struct StopCase {
    const char* name;
    Face face;
    Way way;
};

std::vector<float> samplesOf(const fs::path& raw) {
    const std::string bytes = test::readFile(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

float peak(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    float level = 0;
    for (std::size_t i = from; i < to && i < samples.size(); ++i) level = std::max(level, std::abs(samples[i]));
    return level;
}

QDBusMessage mprisCall(QDBusConnection bus, const QString& interface, const QString& method,
                       const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(MediaSession::serviceName),
                                                       QString::fromLatin1(MediaSession::objectPath), interface, method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, 20000);
}

bool playing(QDBusConnection bus) {
    const QDBusMessage reply =
        mprisCall(bus, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                  {QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("PlaybackStatus")});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().value<QDBusVariant>().variant().toString() == QStringLiteral("Playing");
}

// The signals every thread must block, as /proc shows them: SIGHUP, SIGINT, SIGTERM.
constexpr unsigned long long stopSignalBits = (1ULL << (SIGHUP - 1)) | (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));

// The threads of `pid` that do not block all three.
std::vector<std::string> threadsTakingStopSignals(pid_t pid) {
    std::vector<std::string> open;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream status(task.path() / "status");
        std::string line, name;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) name = line.substr(6);
            if (line.rfind("SigBlk:", 0) != 0) continue;
            const unsigned long long blocked = std::stoull(line.substr(8), nullptr, 16);
            if ((blocked & stopSignalBits) != stopSignalBits) open.push_back(name + " " + task.path().filename().string());
        }
    }
    return open;
}

// The popover's Quit as a person gives it: the popover raised, then Ctrl+Q typed on the X
// server's keyboard (XTEST) into the popover's window.
void quitFromThePopover(QDBusConnection bus, pid_t pid) {
    const QDBusMessage raised = mprisCall(bus, QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise"));
    ASSERT_EQ(raised.type(), QDBusMessage::ReplyMessage) << raised.errorMessage().toStdString();
    std::string window;
    ASSERT_TRUE(test::waitFor([&] {
        const test::CommandResult found =
            test::runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "Orvane"});
        window = found.out.substr(0, found.out.find('\n'));
        return found.status == 0 && !window.empty();
    }, generousMs)) << "no popover window shown";
    const test::CommandResult focused = test::runCommand({"xdotool", "windowfocus", "--sync", window});
    ASSERT_EQ(focused.status, 0) << focused.out;
    const test::CommandResult typed = test::runCommand({"xdotool", "key", "--clearmodifiers", "ctrl+q"});
    ASSERT_EQ(typed.status, 0) << typed.out;
}

class StopPath : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override {
        test::uiApplication();
        ASSERT_TRUE(!test::uiBusAddress().empty()) << "needs dbus-daemon (scripts/packages.txt lists it)";
        ASSERT_TRUE(!(GetParam().face == Face::tray && !test::uiHasDisplay())) << "needs Xvfb (scripts/packages.txt lists it)";
        ASSERT_TRUE(test::PulseDaemon::available() && test::programOnPath("parec")) << "needs PulseAudio (scripts/packages.txt lists it)";
        const fs::path exported = test::binaryDir() / "models/mrt2_small";
        ASSERT_TRUE(fs::exists(exported / "mrt2_small.mlxfn")) << "the build exported no small model (the build exports both models)";
        fs::create_directories(home_.modelsRoot());
        fs::create_directory_symlink(exported, home_.modelsRoot() / "mrt2_small");
        pulse_ = std::make_unique<test::PulseDaemon>();
        pulse_->useInThisProcess();
        if (GetParam().way == Way::popoverQuit) {
            ASSERT_TRUE(test::programOnPath("xdotool")) << "needs xdotool (scripts/packages.txt lists it)";
        }
        if (GetParam().way == Way::sessionBusLost) {
            // A bus of its own, to take away under the running player.
            privateBus_.emplace();
            ASSERT_TRUE(privateBus_->running());
            busName_ = QStringLiteral("stop-path-private-bus");
            QDBusConnection::connectToBus(QString::fromStdString(privateBus_->address()), busName_);
        }
        if (GetParam().way == Way::sessionManagerLogout) {
            sessionManager_.emplace();
            ASSERT_TRUE(sessionManager_->listening());
        }
        // The station the run starts with; the test switches away from it just before the stop.
        test::writeFile(home_.configHome() / "Orvane/Orvane.conf", "[General]\nOrvane.selectedStation=ambient\n");
    }

    void TearDown() override {
        if (!busName_.isEmpty()) QDBusConnection::disconnectFromBus(busName_);
    }

    QDBusConnection bus() const {
        return busName_.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(busName_);
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> env = home_.environment();
        env.insert(env.end(), {"ORVANE_MODEL_HUB=file:///nonexistent", "ORVANE_SKIP_WHATS_NEW=1",
                               "DBUS_SYSTEM_BUS_ADDRESS=" + test::uiBusAddress()});
        if (privateBus_) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + privateBus_->address());
        if (sessionManager_) env.push_back("SESSION_MANAGER=" + sessionManager_->address());
        if (GetParam().face == Face::tray) {
            env.push_back("QT_QPA_PLATFORM=xcb");
        } else {
            env.push_back("DISPLAY=");
        }
        return env;
    }

    test::PrivateHome home_;
    std::unique_ptr<test::PulseDaemon> pulse_;
    std::optional<test::PrivateDBusDaemon> privateBus_;
    std::optional<test::XsmpSessionManager> sessionManager_;
    QString busName_;
};

TEST_P(StopPath, FadesToSilenceAndExitsZero) {
    const StopCase& stop = GetParam();
    const fs::path recording = home_ / "monitor.raw";
    const pid_t recorder = pulse_->startClient({"parec", std::string("--device=") + test::PulseDaemon::kSinkMonitor,
                                                "--format=float32le", "--rate=48000", "--channels=2",
                                                "--latency-msec=20"},
                                               recording);
    const std::vector<std::string> args = stop.face == Face::tray ? std::vector<std::string>{}
                                                                   : std::vector<std::string>{"daemon"};
    test::ChildProcess orvane(args, environment(), home_ / "out.txt", home_ / "err.txt");
    ASSERT_TRUE(test::waitFor([&] { return playing(bus()); }, generousMs)) << test::readFile(home_ / "err.txt");
    // Two seconds of music heard, so the stop comes in the middle of a note.
    ASSERT_TRUE(test::waitFor([&] {
        const std::vector<float> heard = samplesOf(recording);
        return heard.size() > 2u * 2 * kRate && peak(heard, heard.size() - 2 * kRate, heard.size()) > 0.01f;
    }, generousMs)) << test::readFile(home_ / "err.txt");

    // Every thread blocks the stop signals, those a library started before main included.
    const std::vector<std::string> open = threadsTakingStopSignals(orvane.pid());
    EXPECT_TRUE(open.empty()) << "threads with a stop signal unblocked: " << ::testing::PrintToString(open);

    // A choice made a moment before the stop (well inside the writer's coalescing time) is
    // on disk after it.
    QDBusMessage choose = QDBusMessage::createMethodCall(QString::fromLatin1(control::serviceName),
                                                         QString::fromLatin1(control::objectPath),
                                                         QString::fromLatin1(control::interfaceName), QStringLiteral("SetStation"));
    choose.setArguments({QStringLiteral("jazz")});
    const QDBusMessage chosen = bus().call(choose, QDBus::Block, 20000);
    EXPECT_EQ(chosen.type(), QDBusMessage::ReplyMessage) << chosen.errorMessage().toStdString();

    switch (stop.way) {
    case Way::sigterm: orvane.signal(SIGTERM); break;
    case Way::sigint: orvane.signal(SIGINT); break;
    case Way::sighup: orvane.signal(SIGHUP); break;
    case Way::mprisQuit: {
        const QDBusMessage reply = mprisCall(bus(), QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit"));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        break;
    }
    case Way::popoverQuit: quitFromThePopover(bus(), orvane.pid()); break;
    case Way::sessionManagerLogout: {
        ASSERT_TRUE(sessionManager_->waitForClient(std::chrono::milliseconds(generousMs))) << "never registered";
        ASSERT_TRUE(sessionManager_->saveYourselfForShutdown(std::chrono::milliseconds(generousMs)));
        // Saved when it says so: the session may end it any moment after.
        const fs::path preferences = home_.configHome() / "Orvane/Orvane.conf";
        EXPECT_NE(test::readFile(preferences).find("Orvane.selectedStation=jazz"), std::string::npos)
            << test::readFile(preferences);
        // Launch at Login starts it at the next login, not the session's restore (that
        // would be a second start, which shows the popover).
        EXPECT_EQ(sessionManager_->restartStyleHint(), SmRestartNever);
        sessionManager_->die();
        break;
    }
    case Way::sessionBusLost:
        QDBusConnection::disconnectFromBus(busName_);
        busName_.clear();
        privateBus_.reset();  // the bus daemon ends, as the user's does after the last session
        break;
    }
    const int status = orvane.wait(std::chrono::milliseconds(generousMs));
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << "\n" << test::readFile(home_ / "err.txt");
    EXPECT_EQ(WEXITSTATUS(status), 0) << test::readFile(home_ / "err.txt");
    if (stop.face == Face::daemon) {
        EXPECT_NE(test::readFile(home_ / "out.txt").find("\"stopped\":true"), std::string::npos);
    }
    if (stop.way == Way::sessionBusLost) {
        EXPECT_NE(test::readFile(home_ / "err.txt").find("The session bus went away"), std::string::npos)
            << test::readFile(home_ / "err.txt");
    }
    EXPECT_NE(test::readFile(home_.configHome() / "Orvane/Orvane.conf").find("Orvane.selectedStation=jazz"), std::string::npos)
        << test::readFile(home_.configHome() / "Orvane/Orvane.conf");
    pulse_->stopClient(recorder);

    // The stream's end: the last sample above -120 dBFS. The 10 ms before it are below
    // -60 dBFS (a cut mid-note leaves them as loud as the music).
    const std::vector<float> samples = samplesOf(recording);
    std::size_t end = samples.size();
    while (end > 0 && std::abs(samples[end - 1]) < 1e-6f) --end;
    ASSERT_GT(end, 2u * kRate) << "nothing was recorded";
    const std::size_t tail = 2 * kRate / 100;  // 10 ms of stereo samples
    const float tailPeak = peak(samples, end - tail, end);
    std::printf("%s: last 10 ms of the stream peak at %.1f dBFS\n", stop.name, 20 * std::log10(std::max(tailPeak, 1e-9f)));
    EXPECT_LT(20 * std::log10(std::max(tailPeak, 1e-9f)), -60.0)
        << "last 10 ms peak " << tailPeak << ", the second before it " << peak(samples, end - 2 * kRate, end - tail);
}

const StopCase stopCases[] = {
    {"TraySigterm", Face::tray, Way::sigterm},     {"TraySigint", Face::tray, Way::sigint},
    {"TraySighup", Face::tray, Way::sighup},       {"TrayMprisQuit", Face::tray, Way::mprisQuit},
    {"DaemonSigterm", Face::daemon, Way::sigterm}, {"DaemonSigint", Face::daemon, Way::sigint},
    {"DaemonSighup", Face::daemon, Way::sighup},   {"DaemonMprisQuit", Face::daemon, Way::mprisQuit},
    {"TrayPopoverQuit", Face::tray, Way::popoverQuit},
    {"TraySessionManagerLogout", Face::tray, Way::sessionManagerLogout},
    {"TraySessionBusLost", Face::tray, Way::sessionBusLost}, {"DaemonSessionBusLost", Face::daemon, Way::sessionBusLost},
};

INSTANTIATE_TEST_SUITE_P(Cases, StopPath, ::testing::ValuesIn(stopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
