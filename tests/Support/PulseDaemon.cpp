/*
 * Runs a PulseAudio daemon as a child process inside a temporary folder and steers clients to it
 * through environment variables. The constructor makes the folders, then launch() spawns the
 * daemon and tries its Unix socket until a connection succeeds. Clients go through the same
 * spawn(), so they get the same environment as the daemon. daemon_ is the running process id or
 * -1, and clients_ lists the clients not yet stopped. Children are ended through reap(), which
 * signals, waits and at last kills.
 */
#include "Support/PulseDaemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace orvane::test {

namespace fs = std::filesystem;

namespace {
// Of what environment() returns, only these are set in the test process; HOME and the XDG folders
// go to children alone.
const char* const kExportedVariables[] = {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_COOKIE", "PULSE_CLIENTCONFIG"};

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        // After the last entry `end` is the size, so `start` passes it and the loop stops: for
        // "/usr/bin:/bin" (13 characters) it goes 0, 9, 14.
        start = end + 1;
    }
    return false;
}

// Waits for a child, escalating to SIGKILL when it does not end in time.
void reap(pid_t pid, int signal) {
    // kill() reads 0 and negative ids as process groups or as every process, so they must not get
    // past this line.
    if (pid <= 0) return;
    ::kill(pid, signal);
    // 300 tries of 10 ms give the child about three seconds. SIGKILL cannot be caught, so the
    // blocking wait after it ends and leaves no zombie.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}
}  // namespace

bool PulseDaemon::available() { return onPath("pulseaudio"); }

PulseDaemon::PulseDaemon() {
    for (const char* sub : {"runtime", "home", "config"}) fs::create_directories(dir_ / sub);
    // PulseAudio wants a runtime folder that only its owner can enter; `replace` sets exactly 0700
    // whatever the umask left.
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    launch();
}

void PulseDaemon::restart() {
    if (daemon_ > 0) kill();
    launch();
}

void PulseDaemon::launch() {
    const std::string rate = std::to_string(48'000);
    // With -n no default script runs, so the modules named by -L are the ones loaded.
    // --daemonize=no keeps the daemon a direct child, whose id can be signalled and waited for.
    daemon_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                     "--use-pid-file=no", "--system=false", "--realtime=false", "--high-priority=false",
                     "--disable-shm=true", "--log-target=stderr",
                     "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socketPath().string(),
                     "-L", std::string("module-null-sink sink_name=") + kSink + " format=float32le rate=" + rate +
                               " channels=2",
                     "-L", std::string("module-null-source source_name=") + kSource + " format=float32le rate=" + rate +
                               " channels=2"},
                    {}, dir_ / "daemon.log");
    if (!waitForSocket(std::chrono::seconds(20))) {
        std::string text = log();
        // An exception out of the constructor skips the destructor, so the child has to be ended
        // here.
        reap(daemon_, SIGKILL);
        daemon_ = -1;
        throw std::runtime_error("The private PulseAudio daemon did not start:\n" + text);
    }
}

PulseDaemon::~PulseDaemon() {
    for (pid_t pid : clients_) reap(pid, SIGKILL);
    // suspend() may have left the daemon frozen, and a stopped process acts on SIGTERM only after
    // it continues, so SIGCONT goes first.
    if (daemon_ > 0) {
        ::kill(daemon_, SIGCONT);
        reap(daemon_, SIGTERM);
    }
    if (exported_) {
        for (const auto& [name, value] : savedEnvironment_) {
            // useInThisProcess() records a variable that was not set as an empty value, so empty
            // means unset here.
            if (value.empty()) {
                ::unsetenv(name.c_str());
            } else {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        }
    }
}

std::string PulseDaemon::log() const { return readFile(dir_ / "daemon.log"); }

std::vector<std::string> PulseDaemon::environment() const {
    return {"PULSE_SERVER=" + serverAddress(),
            "PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string(),
            "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
            "HOME=" + (dir_ / "home").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
            "PULSE_COOKIE=" + (dir_ / "home" / "cookie").string(),
            "PULSE_CLIENTCONFIG=/dev/null"};
}

void PulseDaemon::useInThisProcess() {
    // The old values are saved on the first call only; a second save would record the private
    // daemon's values as the ones to restore.
    if (!exported_) {
        for (const char* name : kExportedVariables) {
            const char* value = std::getenv(name);
            savedEnvironment_.emplace_back(name, value != nullptr ? value : "");
        }
        exported_ = true;
    }
    for (const std::string& entry : environment()) {
        const std::string name = entry.substr(0, entry.find('='));
        for (const char* exported : kExportedVariables) {
            if (name == exported) ::setenv(name.c_str(), entry.substr(name.size() + 1).c_str(), 1);
        }
    }
}

// Everything the child needs is prepared before fork: the child only redirects and execs.
pid_t PulseDaemon::spawn(const std::vector<std::string>& argv, const fs::path& stdoutPath, const fs::path& stderrPath) {
    std::vector<std::string> env = environment();
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The name keeps its "=" so that whole names are compared: "HOME=" matches the entry
        // "HOME=/x", while "PULSE=" does not match "PULSE_SERVER=...".
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool overridden = false;
        for (const std::string& own : environment()) overridden = overridden || own.starts_with(name);
        if (!overridden) env.push_back(entry);
    }
    // Both arrays point into the strings of env and argvCopy, so those vectors must not change
    // between here and the exec.
    std::vector<char*> envp, args;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (std::string& a : argvCopy) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string out = stdoutPath.empty() ? "/dev/null" : stdoutPath.string();
    const std::string err = stderrPath.empty() ? "/dev/null" : stderrPath.string();

    const pid_t testProcess = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        endWithTestProcess(testProcess);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // If a file could not be opened, the child keeps the stream it inherited from the test.
        if (outFd >= 0) ::dup2(outFd, STDOUT_FILENO);
        if (errFd >= 0) ::dup2(errFd, STDERR_FILENO);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

bool PulseDaemon::waitForSocket(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy leaves out the last byte, so sun_path stays
    // null-terminated.
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof(address.sun_path) - 1);
    while (std::chrono::steady_clock::now() < deadline) {
        // A daemon that has already exited ends the wait at once instead of using up the time-out.
        if (::waitpid(daemon_, nullptr, WNOHANG) == daemon_) return false;
        // Each try takes a new socket, because the state of one whose connect failed is
        // unspecified.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

pid_t PulseDaemon::startClient(const std::vector<std::string>& argv, const fs::path& stdoutPath) {
    const pid_t pid = spawn(argv, stdoutPath, dir_ / ("client-" + std::to_string(clients_.size()) + ".log"));
    clients_.push_back(pid);
    return pid;
}

void PulseDaemon::stopClient(pid_t pid) {
    reap(pid, SIGINT);
    std::erase(clients_, pid);
}

// The frozen daemon keeps its sockets open, so clients meet silence and not a disconnect.
void PulseDaemon::suspend() { ::kill(daemon_, SIGSTOP); }
void PulseDaemon::resume() { ::kill(daemon_, SIGCONT); }

void PulseDaemon::kill() {
    reap(daemon_, SIGKILL);
    // -1 tells restart() and the destructor that nothing is left to signal; the system may give
    // the old id to another process.
    daemon_ = -1;
}

}  // namespace orvane::test
