// orvane bench paused: what a paused Orvane costs the machine, measured from outside the
// instance: its threads' wake-ups, the D-Bus signals it sends and the PulseAudio
// connections it opens.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>

#include <dirent.h>
#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "Cli/CommandRegistry.h"
#include "Services/Control/ControlClient.h"
#include "Services/Control/ControlNames.h"
#include "Shell/Error.h"

// Handed to posix_spawn, so that the daemon starts with this process's environment and looks for
// the session bus in the same way.
extern char** environ;

namespace orvane::cli {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Applied twice, each time from a fresh start: once until the service name is on the bus, once
// until Status reports ready. A slow start may therefore take up to 240 s in all.
constexpr auto readyTimeout = std::chrono::seconds(120);
constexpr auto settleTime = std::chrono::seconds(3);

[[noreturn]] void fail(const std::string& description) { throw Error("Bench", 1, description); }

// Wake-ups (context switches: sleeping and being woken, or preempted) of each thread of a
// process, summed by thread name.
std::map<std::string, long long> wakeUpsByThread(pid_t pid) {
    std::map<std::string, long long> counts;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(base.c_str());
    if (tasks == nullptr) return counts;
    while (dirent* entry = readdir(tasks)) {
        // Skips "." and ".."; the remaining entries are the thread ids.
        if (entry->d_name[0] == '.') continue;
        const std::string task = base + "/" + entry->d_name;
        std::string name;
        // The thread's name comes from comm. A thread that ended since it was listed leaves both
        // files unreadable and adds 0 under an empty name.
        std::getline(std::ifstream(task + "/comm"), name);
        std::ifstream status(task + "/status");
        long long switches = 0;
        for (std::string line; std::getline(status, line);) {
            // rfind with position 0 tests for a prefix, which keeps the nonvoluntary line from
            // matching here as well. The offsets 24 and 27 are the lengths of the two labels, and
            // atoll skips the blank after them.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches += std::atoll(line.c_str() + 24);
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) switches += std::atoll(line.c_str() + 27);
        }
        // Threads that share a name are added together, so a pool shows up as one entry.
        counts[name] += switches;
    }
    closedir(tasks);
    return counts;
}

// User plus system CPU time of the whole process since it started, in seconds; 0 when its stat
// file can't be read. Callers take the difference of two readings.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses, which may itself hold spaces or a
    // ')'. Splitting after the last ')' keeps the field numbers right.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long ticks = 0;
    // The text after ") " begins with field 3, hence the start at 3. Fields 14 and 15 are user and
    // system time in clock ticks: 250 ticks at 100 per second make 2.5 s.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::atoll(field.c_str());
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Counts the signals one bus client sends on the interfaces an instance emits on.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    // The empty path and empty signal name match everything the sender emits on these interfaces,
    // and a slot that takes the bare message accepts signals of any signature.
    SignalCounter(QDBusConnection bus, const QString& sender) {
        for (const char* interface : {"org.freedesktop.DBus.Properties", "org.mpris.MediaPlayer2.Player",
                                      "org.mpris.MediaPlayer2", control::interfaceName}) {
            bus.connect(sender, QString(), QString::fromLatin1(interface), QString(), this,
                        SLOT(count(QDBusMessage)));
        }
    }
    int total() const { return total_; }
public slots:
    // Delivered through the event loop of the thread that owns the object, so the total only moves
    // while spin runs and needs no lock.
    void count(const QDBusMessage&) { ++total_; }

private:
    int total_ = 0;
};

// Counts the PulseAudio connections that one process opens, from the server's client events.
class PulseConnectionCounter {
public:
    // The context is set up before the loop's thread starts, so no lock is needed here.
    // NOAUTOSPAWN keeps the benchmark from launching a sound server itself. Without a server
    // ready_ stays false, and the report prints null instead of a rate.
    explicit PulseConnectionCounter(pid_t pid) : pid_(std::to_string(pid)) {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) return;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orvane bench");
        pa_context_set_state_callback(context_, &PulseConnectionCounter::onState, this);
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        pa_threaded_mainloop_start(loop_);
    }
    // Stopping the loop first ends its thread, so no callback can touch this object while the
    // context is taken down. The context goes before the loop whose API it uses.
    ~PulseConnectionCounter() {
        if (loop_ == nullptr) return;
        pa_threaded_mainloop_stop(loop_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
    }
    bool connected() const { return ready_; }
    int count() const { return count_; }
    int vanished() const { return vanished_; }

private:
    // Runs on the loop's thread at each change of state; only READY matters. The event callback is
    // set before the subscription is requested so that no event arrives without a receiver.
    // Dropping the reference to the operation doesn't cancel it.
    static void onState(pa_context* context, void* userdata) {
        auto& self = *static_cast<PulseConnectionCounter*>(userdata);
        if (pa_context_get_state(context) != PA_CONTEXT_READY) return;
        pa_context_set_subscribe_callback(context, &PulseConnectionCounter::onEvent, &self);
        if (auto* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_CLIENT, nullptr, nullptr)) pa_operation_unref(op);
        self.ready_ = true;
    }
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
        // A new client names its process in the change that follows: both are asked about.
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) return;
        // The event carries only an index, so the server has to be asked for the properties; the
        // answer arrives in onClient.
        if (auto* op = pa_context_get_client_info(context, index, &PulseConnectionCounter::onClient, userdata)) {
            pa_operation_unref(op);
        }
    }
    static void onClient(pa_context*, const pa_client_info* info, int eol, void* userdata) {
        auto& self = *static_cast<PulseConnectionCounter*>(userdata);
        // Gone before it could be asked about: a connection of a moment, whoever made it.
        if (eol < 0) ++self.vanished_;
        // The answer comes as one call with the client's data and eol 0, then a closing call with
        // eol above 0 and no data.
        if (eol != 0 || info == nullptr) return;
        const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        // One client can be asked about several times, for its creation and for each change. The
        // insert succeeds once per index: a client 42 that is announced and then changed twice
        // adds 1. A client without a process id yet isn't inserted, so a later change can still
        // count it.
        if (pid != nullptr && self.pid_ == pid && self.counted_.insert(info->index).second) ++self.count_;
    }

    // Kept as text because the client property it is compared with is a string.
    std::string pid_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    // Written on the loop's thread and read from the main thread, hence the atomics.
    std::atomic<bool> ready_{false};
    std::atomic<int> count_{0};
    std::atomic<int> vanished_{0};
    std::set<uint32_t> counted_;  // the loop's thread only
};

// Runs the event loop for `duration` (the counters are fed by it).
void spin(std::chrono::duration<double> duration) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
    while (Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Starts this same executable as "orvane daemon" with its input and output on /dev/null and its
// errors in `log`, the file that the failure messages point to. The caller owns the child and has
// to reap it.
pid_t startDaemon(const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The executable by its own path, so its main thread carries its name.
    char program[4096] = {};
    // readlink writes no terminating zero; the zeroed buffer and the size less one provide it.
    if (readlink("/proc/self/exe", program, sizeof program - 1) <= 0) fail("Could not find the orvane executable");
    char command[] = "daemon";
    char* argv[] = {program, command, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly, so any value but 0 is a failure.
    if (rc != 0) fail("Could not start orvane daemon");
    return pid;
}

int runBenchPaused(const std::vector<std::string>& words) {
    Arguments args(words);
    const double seconds = args.doubleOption("--seconds").value_or(60);
    args.rejectUnknown();
    // Written as a negation so that NaN is refused along with zero and negative numbers.
    if (!(seconds > 0)) usageError("--seconds must be a positive number");

    // QCoreApplication keeps references to argc and argv, which must stay valid as long as it
    // lives.
    static int argc = 1;
    static char name[] = "orvane";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) fail("The benchmark needs a session bus");
    ControlClient client(bus);
    const QString service = QString::fromLatin1(control::serviceName);

    // The running instance when there is one, else a daemon of its own.
    pid_t spawned = -1;
    const std::string log = "/tmp/orvane-bench-paused-" + std::to_string(getpid()) + ".log";
    if (!bus.interface()->isServiceRegistered(service)) {
        spawned = startDaemon(log);
        const auto deadline = Clock::now() + readyTimeout;
        while (!bus.interface()->isServiceRegistered(service)) {
            // With WNOHANG, waitpid returns 0 while the daemon runs and its pid once it has
            // exited, so an early end is noticed without using up the timeout.
            if (waitpid(spawned, nullptr, WNOHANG) == spawned) fail("orvane daemon ended early; see " + log);
            if (Clock::now() > deadline) fail("orvane daemon did not come up; see " + log);
            spin(std::chrono::milliseconds(200));
        }
    }
    // Ends and reaps the daemon on a normal return and when something below throws. For an
    // instance that was already running the pid is -1, and it is left alone.
    struct Cleanup {
        pid_t pid;
        ~Cleanup() {
            if (pid <= 0) return;
            ::kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } cleanup{spawned};
    // Asked of the bus, so the same code serves a found instance and a started one. The owner is
    // the connection's unique name, which the signal subscriptions are tied to.
    const pid_t pid = static_cast<pid_t>(bus.interface()->servicePid(service).value());
    const QString sender = bus.interface()->serviceOwner(service).value();
    // The deadline is set once, in the loop's initialiser; Status is read at least once before it
    // can expire.
    for (const auto deadline = Clock::now() + readyTimeout;;) {
        const json status = client.property(QStringLiteral("Status"));
        if (status.value("ready", false)) break;
        if (Clock::now() > deadline) fail("Orvane did not become ready: " + status.dump());
        spin(std::chrono::milliseconds(250));
    }
    // Remembered so that an instance that was playing goes back to playing at the end.
    const bool wasPaused = client.property(QStringLiteral("Paused")).get<bool>();
    client.call(QStringLiteral("SetPaused"), {true});
    // Lets the work that pausing causes die down before the first readings.
    spin(settleTime);

    SignalCounter signalCount(bus, sender);
    PulseConnectionCounter pulse(pid);
    spin(std::chrono::seconds(1));  // the counters' subscriptions are in place
    // The kernel's counts run from the start of each thread, so a baseline is read here and
    // subtracted later.
    const auto wake0 = wakeUpsByThread(pid);
    const double cpu0 = cpuSeconds(pid);
    const int signals0 = signalCount.total();
    const int pulse0 = pulse.count();
    const int vanished0 = pulse.vanished();
    const auto t0 = Clock::now();
    spin(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto wake1 = wakeUpsByThread(pid);

    json threads = json::object();
    double total = 0, own = 0;
    for (const auto& [thread, count] : wake1) {
        // A name missing from the baseline began during the measurement and counts from 0. For
        // example, 1,200 switches before and 1,260 after 60 s give 1 per second.
        const auto before = wake0.find(thread);
        const double rate = static_cast<double>(count - (before == wake0.end() ? 0 : before->second)) / wall;
        // Only the printed value is rounded to two decimals; the sums use the exact rate.
        threads[thread] = std::round(rate * 100) / 100;
        total += rate;
        // Orvane's own threads carry its name; the others belong to Qt, D-Bus, libpulse, GLib.
        if (thread.rfind("orvane", 0) == 0) own += rate;
    }
    // Scaled to a minute by the measured time: 3 signals in 30 s are 6 per minute.
    const double signalsPerMinute = (signalCount.total() - signals0) * 60.0 / wall;
    const double pulsePerMinute = (pulse.count() - pulse0) * 60.0 / wall;
    const double momentaryPerMinute = (pulse.vanished() - vanished0) * 60.0 / wall;
    // The signal and connection figures are already computed, so what resuming sets off isn't in
    // them.
    if (!wasPaused) client.call(QStringLiteral("SetPaused"), {false});
    // meets_targets tolerates fewer than 0.05 own wake-ups per second, which is under 3 in 60 s,
    // but not a single signal. The PulseAudio figures are reported without deciding it.
    printJson({{"seconds", wall},
               {"pid", pid},
               {"started_a_daemon", spawned > 0},
               {"own_wakeups_per_second", std::round(own * 100) / 100},
               {"wakeups_per_second", std::round(total * 100) / 100},
               {"wakeups_per_second_by_thread", threads},
               {"cpu_percent_of_a_core", 100.0 * (cpuSeconds(pid) - cpu0) / wall},
               {"dbus_signals_per_minute", signalsPerMinute},
               {"pulseaudio_connections_per_minute", pulse.connected() ? json(pulsePerMinute) : json(nullptr)},
               // Connections closed before the server could name their process (a probe per
               // tick looks like this); on a busy desktop other programs' count here too.
               {"pulseaudio_momentary_connections_per_minute",
                pulse.connected() ? json(momentaryPerMinute) : json(nullptr)},
               {"targets", {{"own_wakeups_per_second", 0}, {"dbus_signals_per_minute", 0}}},
               {"meets_targets", own < 0.05 && signalsPerMinute == 0}});
    return 0;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(benchPaused, {"bench paused", "[--seconds N]",
                             "Measure a paused Orvane (the running one, else a daemon of its own): wake-ups, "
                             "D-Bus signals and PulseAudio connections.",
                             orvane::cli::runBenchPaused})

#include "PausedBenchCommand.moc"
