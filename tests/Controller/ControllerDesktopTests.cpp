// The controller against real desktop components: private D-Bus buses, a private PulseAudio
// daemon recorded by parecord, and Xvfb.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "Audio/PulseAudioSink.h"

#include "ControllerFixture.h"
#include "Engine/NativeAudioEngine.h"
#include "Platform/DBusPresenceSource.h"
#include "Signals/X11FrontmostApplicationSource.h"
#include "Support/FakeWindowManager.h"
#include "Support/PrivateDBusDaemon.h"
#include "Support/PulseDaemon.h"
#include "Support/XvfbServer.h"

namespace orvane::test {
namespace {

// MARK: - Presence over D-Bus

class ControllerPresence : public ControllerTest {
protected:
    // The test plays both logind and the screen saver: it owns their well-known names on two
    // private buses, and the presence source is given only those buses' addresses. A failed
    // assertion here skips the test body but still runs TearDown.
    void SetUp() override {
        ASSERT_TRUE(PrivateDBusDaemon::available()) << "dbus-daemon is not installed (scripts/packages.txt lists it)";
        sessionBus_ = std::make_unique<PrivateDBusDaemon>();
        systemBus_ = std::make_unique<PrivateDBusDaemon>();
        ASSERT_TRUE(sessionBus_->running() && systemBus_->running());
        logind_ = connect(*systemBus_, "logind");
        ASSERT_TRUE(logind_.registerService(QStringLiteral("org.freedesktop.login1")));
        screenSaver_ = connect(*sessionBus_, "screensaver");
        ASSERT_TRUE(screenSaver_.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

        std::vector<std::unique_ptr<PresenceEventSource>> sources;
        sources.push_back(std::make_unique<DBusPresenceSource>(DBusPresenceSource::Buses{
            QString::fromStdString(sessionBus_->address()), QString::fromStdString(systemBus_->address())}));
        // Must happen before make(), which uses up the options.
        options.presence = std::make_unique<SystemPresenceMonitor>(std::move(sources));
    }

    // The controller lives in the base class and would outlive the bus daemons, which are members
    // of this class, so it is destroyed here first. It is null if SetUp failed or the test never
    // made one.
    void TearDown() override {
        if (controller) controller->stop();
        controller.reset();
        // Qt keeps named connections in a process-wide table. Without this, the next test's
        // connectToBus would get the old connection, to a bus that has ended, under the same name.
        for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
    }

    QDBusConnection connect(const PrivateDBusDaemon& daemon, const char* role) {
        const QString name = QStringLiteral("controller-test-%1").arg(QLatin1String(role));
        connections_.push_back(name);
        return QDBusConnection::connectToBus(QString::fromStdString(daemon.address()), name);
    }

    // logind sends true just before the machine sleeps and false after it wakes. The call returns
    // without waiting for a receiver, so callers must run the event loop until the effect shows.
    void prepareForSleep(bool sleeping) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PrepareForSleep"));
        signal.setArguments({sleeping});
        logind_.send(signal);
    }
    void screenSaverActive(bool active) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                       QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"));
        signal.setArguments({active});
        screenSaver_.send(signal);
    }
    bool enginePaused() const { return controller->engine()->output().isPaused(); }

    // The subscriptions take effect a moment after start: send until the effect shows.
    bool sendUntil(const std::function<void()>& send, const std::function<bool()>& done) {
        // At most 40 sends with 250 ms of events after each, about 10 s in all. `done` is checked
        // before each send, so nothing is sent once it holds; `send` must bear repeating, since
        // several copies may arrive.
        for (int i = 0; i < 40 && !done(); ++i) {
            send();
            processEventsUntil(done, std::chrono::milliseconds(250));
        }
        return done();
    }

    std::unique_ptr<PrivateDBusDaemon> sessionBus_, systemBus_;
    // QDBusConnection has no default constructor; SetUp replaces these placeholders.
    QDBusConnection logind_{QString()}, screenSaver_{QString()};
    std::vector<QString> connections_;
};

// The output is paused while either the system is away or the user has paused. The test goes
// through sleep, then a lock with a user pause inside it, and last a timed lock.
TEST_F(ControllerPresence, SleepAndLockPauseAndResumeAndAUserPauseSurvives) {
    installModel(MoodModelID::small);
    MoodController& c = make();
    c.launchModel(MoodModelID::small);
    c.start();
    ASSERT_FALSE(enginePaused());

    ASSERT_TRUE(sendUntil([&] { prepareForSleep(true); }, [&] { return enginePaused(); }));
    EXPECT_TRUE(c.status().paused);
    EXPECT_TRUE(c.systemAway());
    // One send is enough here: the pause has just shown that the subscription on the system bus
    // works.
    prepareForSleep(false);
    ASSERT_TRUE(processEventsUntil([&] { return !enginePaused(); }));
    EXPECT_FALSE(c.status().paused);

    // The screen saver signal travels on the other bus, whose subscription is still unproven, so
    // this one is repeated as well.
    ASSERT_TRUE(sendUntil([&] { screenSaverActive(true); }, [&] { return enginePaused(); }));
    c.setPaused(true);  // while locked
    EXPECT_TRUE(c.userPaused());
    screenSaverActive(false);
    // Waits for the unlock to reach the controller. Checking the pause straight away would pass
    // even before the signal had arrived.
    ASSERT_TRUE(processEventsUntil([&] { return !c.systemAway(); }));
    EXPECT_TRUE(enginePaused());  // the user's pause outlasts the lock
    c.setPaused(false);
    EXPECT_FALSE(enginePaused());

    // Measured: from the lock signal to the output's pause (its fade to silence takes ~50 ms
    // more, the sound server's buffer another ~50 ms).
    QElapsedTimer timer;
    timer.start();
    screenSaverActive(true);
    ASSERT_TRUE(processEventsUntil([&] { return enginePaused(); }));
    // Nanoseconds to milliseconds: 2,500,000 ns gives 2.50 ms. The figure is only reported; the
    // sole limit is the default 20 s timeout of the wait above.
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    std::printf("lock signal to output pause: %.2f ms\n", ms);
    RecordProperty("lock_to_pause_ms", std::to_string(ms));
}

// MARK: - Ducking with a real microphone recording

class ControllerDucking : public ControllerTest {
protected:
    // The private sound server has to be in use before a test calls make(), so that the
    // controller's probe and any real sink find it.
    void SetUp() override {
        ASSERT_TRUE(PulseDaemon::available()) << "pulseaudio is not installed (scripts/packages.txt lists it)";
        pulse_ = std::make_unique<PulseDaemon>();
        pulse_->useInThisProcess();
        options.microphoneProbe = nullptr;  // the real probe, against the private daemon
    }
    // Stops a recorder that a failed assertion left running; after stopRecording the id is -1 and
    // nothing is stopped twice. The controller goes before the sound server, which as a member of
    // this class would otherwise be destroyed first.
    void TearDown() override {
        if (recording_ > 0) pulse_->stopClient(recording_);
        if (controller) controller->stop();
        controller.reset();
    }
    void startRecording() {
        recording_ = pulse_->startClient({"parecord", "--device=" + std::string(PulseDaemon::kSource), "--raw",
                                          "--format=s16le", "--rate=48000", "--channels=1"},
                                         data / "recording.raw");
    }
    void stopRecording() {
        pulse_->stopClient(recording_);
        recording_ = -1;
    }
    // Reads the engine's output itself, whereas status().ducked is what the controller reports;
    // the tests compare both.
    bool outputDucked() const { return controller->engine()->output().isDucked(); }

    std::unique_ptr<PulseDaemon> pulse_;
    pid_t recording_ = -1;
};

TEST_F(ControllerDucking, ARecordingDucksWithinATickAndReleasesOnTheFourthQuietEvaluation) {
    options.statusInterval = std::chrono::milliseconds(1000);  // the real tick, for the measurement
    MoodController& c = make();
    c.start();
    QElapsedTimer timer;
    timer.start();
    startRecording();
    // Waits for both, since detecting the microphone and ducking the output are separate effects.
    // The time measured includes starting the recorder process.
    ASSERT_TRUE(processEventsUntil([&] { return c.micActive() && outputDucked(); }, std::chrono::seconds(30)));
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    std::printf("recording start to output duck: %.0f ms (status tick 1 s)\n", ms);
    RecordProperty("recording_to_duck_ms", std::to_string(ms));
    EXPECT_TRUE(c.status().ducked);
    c.stop();

    // One evaluation at a time from here. The first is the one the microphone monitor asks
    // for when the recording ends; an evaluation of the test's own while waiting for it would
    // race with it and count twice.
    stopRecording();
    ASSERT_TRUE(processEventsUntil([&] { return !c.micActive(); }));
    // Exactly one quiet evaluation so far, the monitor's own; the count of four below depends on
    // it.
    EXPECT_EQ(c.micQuietTicks(), 1);
    // Evaluations 2 and 3 must keep the duck; the call after the loop is the fourth and releases
    // it.
    for (int evaluation = 2; evaluation <= 3; ++evaluation) {
        c.syncDuckState(false);
        EXPECT_TRUE(outputDucked()) << evaluation;
    }
    c.syncDuckState(false);
    EXPECT_FALSE(outputDucked());
    EXPECT_FALSE(c.status().ducked);
}

TEST_F(ControllerDucking, WithDuckingOffTheMicrophoneShowsButNothingDucks) {
    storePreference(MoodController::autoDuckOnMicKey, false);
    MoodController& c = make();
    startRecording();
    // The controller is never started here, so the condition itself asks for an evaluation on each
    // pass until the recorder is noticed.
    ASSERT_TRUE(processEventsUntil([&] {
        c.syncDuckState(false);
        return c.micActive();
    }));
    EXPECT_FALSE(outputDucked());
    EXPECT_FALSE(c.status().ducked);
}

// The sink's monitor read as it plays: the level of every 10 ms block and when it arrived.
class LiveMonitorLevels {
public:
    using Clock = std::chrono::steady_clock;

    LiveMonitorLevels(PulseDaemon& daemon, const std::filesystem::path& fifo) : daemon_(daemon) {
        // The FIFO must exist before the client starts, or its output would go to an ordinary
        // file.
        mkfifo(fifo.c_str(), 0600);
        pid_ = daemon.startClient({"parec", std::string("--device=") + PulseDaemon::kSinkMonitor, "--format=float32le",
                                   "--rate=48000", "--channels=2", "--latency-msec=10"},
                                  fifo);
        // Blocks until the FIFO is opened for writing, so the client has to be started first.
        fd_ = open(fifo.c_str(), O_RDONLY);
        // Started in the constructor body, when all members exist: mutex_ and blocks_ are declared
        // after reader_, and the thread uses them at once.
        reader_ = std::thread([this] { read(); });
    }
    // The order matters. Stopping the client closes the writing end, which makes the blocked read
    // return 0 and lets the thread finish; joining first would hang, and closing first would take
    // the descriptor from under the reader.
    ~LiveMonitorLevels() {
        daemon_.stopClient(pid_);
        reader_.join();
        close(fd_);
    }

    // The arrival time of the first block after `since` whose level satisfies `test`.
    std::optional<Clock::time_point> firstAfter(Clock::time_point since, const std::function<bool(double)>& test,
                                                std::chrono::seconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            {
                // The lock covers only the scan, so the reader can add blocks while Qt events run.
                // `test` is called with it held and must not call back into this object, as the
                // mutex is not recursive.
                std::lock_guard guard(mutex_);
                for (const auto& [at, level] : blocks_) {
                    if (at > since && test(level)) return at;
                }
            }
            // Keeps the controller's timers and signals running while the test waits; without it
            // the change being waited for might never happen.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return std::nullopt;
    }

    // The highest block level (RMS), not the highest sample. With no block after `since` it is 0,
    // and a later wait for a level below a fraction of it could only time out.
    double peakSince(Clock::time_point since) {
        std::lock_guard guard(mutex_);
        double peak = 0;
        for (const auto& [at, level] : blocks_) {
            if (at > since) peak = std::max(peak, level);
        }
        return peak;
    }

private:
    void read() {
        // 10 ms of stereo at 48 kHz: 480 frames, 960 floats, 3840 bytes.
        std::vector<float> block(2 * 480);
        std::size_t filled = 0;
        for (;;) {
            // A pipe may deliver less than asked for: after 1000 bytes, the next read asks for the
            // remaining 2840 and puts them behind the first.
            const ssize_t n = ::read(fd_, reinterpret_cast<char*>(block.data()) + filled, block.size() * 4 - filled);
            // 0 means the client has ended, a negative value an error; either way an incomplete
            // block is dropped.
            if (n <= 0) return;
            filled += static_cast<std::size_t>(n);
            if (filled < block.size() * 4) continue;
            double energy = 0;
            for (float v : block) energy += double(v) * v;
            std::lock_guard guard(mutex_);
            // RMS over both channels together: a constant 0.5 gives an energy of 240, divided by
            // 960 is 0.25, and the root is 0.5. The time is when the block was complete, so it
            // includes the recording latency.
            blocks_.emplace_back(Clock::now(), std::sqrt(energy / double(block.size())));
            filled = 0;
        }
    }

    // Must outlive this object, whose destructor stops the client through it.
    PulseDaemon& daemon_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    // In order of arrival, so the first match in a scan is also the earliest.
    std::vector<std::pair<Clock::time_point, double>> blocks_;
};

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Judges by the sound that reaches the sink, not by the engine's flags: playing, ducked by a
// recording, released, then silenced by a lock. The limits are fractions of the measured playing
// level, so the absolute volume does not matter.
TEST_F(ControllerDucking, HeardAtTheSinkARecordingDucksAndALockSilences) {
    options.statusInterval = std::chrono::milliseconds(1000);
    options.makeSink = [] { return std::make_unique<PulseAudioSink>(); };
    installModel(MoodModelID::small);
    MoodController& c = make();
    // Listens before anything plays and is destroyed at the end of the test body, while the sound
    // server still runs.
    LiveMonitorLevels levels(*pulse_, data / "monitor.fifo");
    c.launchModel(MoodModelID::small);
    c.start();
    const auto startedAt = LiveMonitorLevels::Clock::now();
    ASSERT_TRUE(levels.firstAfter(startedAt, [](double rms) { return rms > 1e-3; }, std::chrono::seconds(60)))
        << "nothing played";
    // A second of steady playing level to compare with.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(1000));
    // Only the last half of that second counts, about 50 blocks, which leaves out the start of
    // playback.
    const double playing = levels.peakSince(LiveMonitorLevels::Clock::now() - std::chrono::milliseconds(500));

    const auto recordingAt = LiveMonitorLevels::Clock::now();
    startRecording();
    // 0.3 of the playing level is about -10.5 dB.
    const auto ducked = levels.firstAfter(recordingAt, [&](double rms) { return rms < 0.3 * playing; }, std::chrono::seconds(30));
    ASSERT_TRUE(ducked);
    stopRecording();
    // The release needs several quiet evaluations, so at a 1 s tick it takes a few seconds.
    ASSERT_TRUE(processEventsUntil([&] { return !outputDucked(); }, std::chrono::seconds(30)));
    // The starting point lies 300 ms ahead, so blocks arriving during that time are ignored. 0.6
    // is about -4.4 dB, clearly above the ducked limit of 0.3.
    ASSERT_TRUE(levels.firstAfter(LiveMonitorLevels::Clock::now() + std::chrono::milliseconds(300),
                                  [&](double rms) { return rms > 0.6 * playing; }, std::chrono::seconds(30)));

    const auto lockAt = LiveMonitorLevels::Clock::now();
    // The lock comes from the fixture's presence monitor, with no D-Bus involved; this test
    // measures the sound, not the signal's delivery.
    presence->setAway("lock", true);
    const auto silent = levels.firstAfter(lockAt, [&](double rms) { return rms < 1e-3 * playing; }, std::chrono::seconds(30));
    ASSERT_TRUE(silent);
    std::printf("at the sink monitor: recording start to ducked (below -10 dB) %.0f ms, lock to silence (-60 dB) %.0f ms\n",
                milliseconds(*ducked - recordingAt), milliseconds(*silent - lockAt));
    RecordProperty("recording_to_ducked_at_sink_ms", std::to_string(milliseconds(*ducked - recordingAt)));
    RecordProperty("lock_to_silence_at_sink_ms", std::to_string(milliseconds(*silent - lockAt)));
}

// MARK: - Steering from the X11 active window

TEST_F(ControllerTest, AFocusWindowMovesTheBucketAndTheVectorHandedToTheEngine) {
    ASSERT_TRUE(XvfbServer::available()) << "Xvfb is not installed (scripts/packages.txt lists it)";
    XvfbServer server;
    ASSERT_TRUE(server.running());
    FakeWindowManager windows(server.display());
    ASSERT_TRUE(windows.connected());
    // A neutral application is in front before the controller exists, so the baseline below is not
    // taken from an empty desktop.
    windows.activate(windows.createWindow("scratchpad", "Scratchpad"));

    // The controller's clock reads this variable by reference; adding to it later lets minutes
    // pass without waiting.
    auto now = std::chrono::system_clock::now();
    options.now = [&now] { return now; };
    options.frontmost = std::make_unique<X11FrontmostApplicationSource>(server.display());
    storePreference(MoodController::selectedStationKey, "alpha");  // weight of a follows focus
    MoodController& c = make();
    c.start();
    ASSERT_TRUE(processEventsUntil([&] { return c.frontmostAppName() == QStringLiteral("Scratchpad"); }));
    EXPECT_EQ(c.bucket(), AppBuckets::Bucket::neutral);
    // Baselines for the comparisons below, which test for a rise by a margin instead of exact
    // values.
    const double neutralA = c.engine()->targetWeights().at("a");
    const double neutralFocus = c.vector().focus;

    windows.activate(windows.createWindow("editor", "org.example.editor"));
    ASSERT_TRUE(processEventsUntil([&] { return c.frontmostBundleID() == QStringLiteral("org.example.editor"); }));
    // Ten minutes at the editor pass on the signals' clock; the next ticks sample them.
    now += std::chrono::minutes(10);
    ASSERT_TRUE(processEventsUntil([&] { return c.bucket() == AppBuckets::Bucket::focus; }));
    EXPECT_GT(c.vector().focus, neutralFocus + 0.1);
    // The engine's target is waited for separately, since it need not follow in the same tick as
    // the bucket.
    ASSERT_TRUE(processEventsUntil([&] { return c.engine()->targetWeights().at("a") > neutralA + 0.05; }));
    EXPECT_EQ(c.contextSummary(), QStringLiteral("org.example.editor \u00b7 Focus"));
}

}  // namespace
}  // namespace orvane::test
