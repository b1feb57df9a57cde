/*
 * Starts a child, reads its first lines from one chosen descriptor through a pipe, and leaves it
 * running for the caller to end with terminateChild(). The process id comes back through `pid`,
 * even when fewer lines than asked for arrived.
 */
#include "Support/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "Support/TestSupport.h"

namespace orvane::test {

bool programOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::vector<std::string> spawnAndReadLines(const std::vector<std::string>& argv, int outputFd, int lines,
                                           double timeoutSeconds, int& pid) {
    pid = -1;
    // Built before fork: the child of a threaded process must not allocate.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t testProcess = getpid();
    pid = fork();
    if (pid == 0) {
        endWithTestProcess(testProcess);
        if (fds[1] == outputFd) {
            fcntl(outputFd, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
        } else {
            // The copy made by dup2 does not inherit close-on-exec, so outputFd survives the exec
            // while the pipe's own descriptors close.
            dup2(fds[1], outputFd);
        }
        int devNull = open("/dev/null", O_RDWR);
        if (outputFd != 1) dup2(devNull, 1);
        if (outputFd != 2) dup2(devNull, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    // While the parent held this end open, read() could never report that the child had closed its
    // side.
    close(fds[1]);
    std::vector<std::string> result;
    std::string buffer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (static_cast<int>(result.size()) < lines && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Waiting in steps of 100 ms lets the loop look at the deadline even when the child stays
        // silent.
        if (poll(&p, 1, 100) <= 0) continue;
        char chunk[256];
        ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // One chunk may hold several lines or part of one: "a\nb\nc" adds "a" and "b" and keeps
        // "c" for the next read. The result can therefore exceed `lines`.
        for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
            result.push_back(buffer.substr(0, nl));
            buffer.erase(0, nl + 1);
        }
    }
    close(fds[0]);
    return result;
}

void terminateChild(int pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // 50 waits of 100 ms allow about five seconds for an orderly end before SIGKILL.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(100000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace orvane::test
