/*
 * Runs the built executable as a child process for tests that need to signal it or wait for it
 * with a time limit. The constructor builds the arguments and environment, redirects the output
 * and spawns. After that the stored process id carries the state: it is positive while the child
 * still has to be reaped, and a successful wait resets it so that signalling and destruction do
 * nothing more.
 */
#include "Support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

#include <set>

namespace orvane::test {

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                           const std::filesystem::path& stdoutFile, const std::filesystem::path& stderrFile) {
    std::vector<std::string> argStrings{ORVANE_EXECUTABLE};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings(extraEnv);
    // The test's environment without the variables that `extraEnv` sets: a reader that keeps
    // the last of two entries would otherwise see the test's own value.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::set<std::string> overridden;
    for (const std::string& entry : extraEnv) overridden.insert(nameOf(entry));
    for (char** e = environ; *e != nullptr; ++e) {
        if (overridden.count(nameOf(*e)) == 0) envStrings.emplace_back(*e);
    }
    // These arrays only point into the two string vectors, which must not be changed again before
    // the spawn.
    std::vector<char*> argv, envp;
    for (std::string& s : argStrings) argv.push_back(s.data());
    for (std::string& s : envStrings) envp.push_back(s.data());
    // Both arrays must end with a null pointer, since no length is passed along.
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!stderrFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn reports failure through its return value.
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
}

ChildProcess::~ChildProcess() {
    // Besides skipping a reaped child, this keeps kill away from -1, which would address every
    // process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

void ChildProcess::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        // With WNOHANG the call returns 0 at once while the child is still running.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The system may reuse the id once the child is reaped, so it must be forgotten here.
            pid_ = -1;
            return status;
        }
        // Tested after the poll, so even a timeout of 0 checks the child once.
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

}  // namespace orvane::test
