/*
 * Runs real Snapcast and Icecast programs as child processes for tests, on loopback ports picked
 * just before. Each server constructor writes a configuration into the test's folder, spawns the
 * program with its output in a log, and waits for its ports to accept connections. The client
 * starts without such a wait. Stopping goes through one helper that ends and reaps the child and
 * resets its pid, so stopping twice is harmless.
 */
#include "Support/NetworkAudioServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace orvane::test {

namespace fs = std::filesystem;

namespace {

// Forks and executes `argv`, found through PATH, with both output streams going to `log`. The
// parent gets the pid back at once, before it is known whether the program could start.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
    // Read before the fork, since getpid() in the child would give the child's own pid.
    const pid_t testProcess = ::getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    endWithTestProcess(testProcess);
    // Close-on-exec drops this descriptor at the exec, while the copies made by dup2 lack the flag
    // and stay open for the program.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
}

void end(int& pid) {
    // kill() with 0 or -1 would signal a whole group or every process it may reach, so a pid that
    // isn't a real child stops here.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Up to 100 pauses of 20 ms give the program about 2 s to end by itself before SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

bool accepting(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Polls for about 6 s (300 pauses of 20 ms), then returns normally even if the port is still
// closed.
void waitUntilAccepting(int port, int pid) {
    for (int i = 0; i < 300 && !accepting(port); ++i) {
        // A child that has already exited is reaped here, so the exception leaves no zombie
        // although the constructor's object gets no destructor call.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) throw std::runtime_error("the server ended at start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

// Binding with port 0 lets the kernel choose a free port, which getsockname reads back. The socket
// is closed again so that the server can bind the number.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

SnapServer::SnapServer(const TempDir& dir, int sourcePort) : sourcePort_(sourcePort), clientPort_(freeLoopbackPort()) {
    fs::create_directories(dir / "snapserver");
    const fs::path config = dir / "snapserver/snapserver.conf";
    writeFile(config, "[server]\ndatadir = " + (dir / "snapserver").string() +
                          "\n[http]\nenabled = false\n[tcp]\nenabled = false\n[stream]\nbind_to_address = 127.0.0.1\n"
                          "port = " + std::to_string(clientPort_) +
                          "\nsource = tcp://127.0.0.1:" + std::to_string(sourcePort_) +
                          "?name=Orvane&mode=server&sampleformat=48000:16:2&codec=pcm\n[logging]\nsink = stderr\n");
    pid_ = spawn({"snapserver", "-c", config.string()}, dir / "snapserver/server.log");
    // Both ports must answer before a test may connect a client or feed the source.
    waitUntilAccepting(clientPort_, pid_);
    waitUntilAccepting(sourcePort_, pid_);
}

void SnapServer::stop() { end(pid_); }

// The program's own output goes beside the recording: out.raw gets out.raw.log.
SnapClient::SnapClient(int serverPort, const std::string& hostID, const fs::path& recording) {
    pid_ = spawn({"snapclient", "-h", "127.0.0.1", "-p", std::to_string(serverPort), "--hostID", hostID,
                  "--player", "file:filename=" + recording.string(), "--logsink", "null"},
                 recording.string() + ".log");
}

SnapClient::~SnapClient() { end(pid_); }

IcecastServer::IcecastServer(const TempDir& dir, const std::string& password)
    : port_(freeLoopbackPort()), logDir_(dir / "icecast") {
    fs::create_directories(logDir_);
    // Icecast drops root for nobody, who must reach its log folder.
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
    // The server may write its logs under another user than the one who made the folder.
    fs::permissions(logDir_, fs::perms::all);
    const fs::path config = logDir_ / "icecast.xml";
    // The changeowner part is written only when running as root, as an ordinary user cannot switch
    // accounts. The access log's name here must match the one accessLog() returns.
    writeFile(config,
              "<icecast><limits><sources>2</sources><source-timeout>10</source-timeout></limits>"
              "<authentication><source-password>" + password +
                  "</source-password><admin-user>admin</admin-user><admin-password>" + password +
                  "-admin</admin-password></authentication><hostname>127.0.0.1</hostname>"
                  "<listen-socket><port>" + std::to_string(port_) +
                  "</port><bind-address>127.0.0.1</bind-address></listen-socket><fileserve>1</fileserve>"
                  "<paths><basedir>/usr/share/icecast2</basedir><logdir>" + logDir_.string() +
                  "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>"
                  "</paths><logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
                  "<loglevel>3</loglevel></logging><security><chroot>0</chroot>" +
                  std::string(::geteuid() == 0 ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
                                               : "") +
                  "</security></icecast>\n");
    pid_ = spawn({"icecast2", "-c", config.string()}, logDir_ / "console.log");
    waitUntilAccepting(port_, pid_);
}

IcecastServer::~IcecastServer() { end(pid_); }

}  // namespace orvane::test
