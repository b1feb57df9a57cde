#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::test {

// The built `orvane` executable run in the background, its standard output going to a file,
// so a test can signal it mid-way. The destructor kills and reaps it if still running.
class ChildProcess {
public:
    // `stderrFile` empty: standard error is the test's own.
    ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                 const std::filesystem::path& stdoutFile, const std::filesystem::path& stderrFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int sig);
    pid_t pid() const { return pid_; }
    // Waits for the exit; the raw wait status, or -1 when it did not end within `timeout`.
    int wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
};

}  // namespace orvane::test
