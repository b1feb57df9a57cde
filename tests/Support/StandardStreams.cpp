/*
 * Runs a program with standard output and standard error on separate pipes or pseudo-terminals and
 * collects both texts and the exit status. The forked child puts its ends on descriptors 1 and 2,
 * while the parent polls the other ends until both close and only then waits for the child.
 */
#include "Support/StandardStreams.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace orvane::test {

namespace {

// A pipe or a pseudo-terminal: {read end for the test, write end for the child}.
std::pair<int, int> openStream(Stream kind) {
    int ends[2] = {-1, -1};
    if (kind == Stream::terminal) {
        if (openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0) return {-1, -1};
    } else if (::pipe(ends) != 0) {
        return {-1, -1};
    }
    // openpty stores the master first and pipe the read end first, so index 0 is the test's side
    // either way.
    return {ends[0], ends[1]};
}

}  // namespace

Streams runProgram(std::vector<std::string> argv, Stream out, Stream err, const std::vector<std::string>& env) {
    Streams result;
    auto [outRead, outWrite] = openStream(out);
    auto [errRead, errWrite] = openStream(err);
    if (outRead < 0 || errRead < 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(outWrite, STDOUT_FILENO);
        dup2(errWrite, STDERR_FILENO);
        for (const std::string& variable : env) ::putenv(const_cast<char*>(variable.c_str()));
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        _exit(127);
    }
    ::close(outWrite);
    ::close(errWrite);
    pollfd fds[2] = {{outRead, POLLIN, 0}, {errRead, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    // Both streams are drained together: reading one to its end first could hang once the child
    // fills the other's buffer and blocks.
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {  // EIO once a terminal's other side is closed
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the closed stream drops out while the other
                // goes on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // A child ended by a signal gives -1; 127 is what the child returns when the exec fails.
    if (waitpid(pid, &status, 0) == pid) result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (std::string* text : sinks) std::erase(*text, '\r');  // a terminal writes "\r\n"
    return result;
}

Streams runOrvane(const std::vector<std::string>& args, Stream out, Stream err, const std::vector<std::string>& env) {
    std::vector<std::string> argv{ORVANE_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(std::move(argv), out, err, env);
}

}  // namespace orvane::test
