#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::test {

// A fresh folder under the system temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& contents);
std::string readFile(const std::filesystem::path& path);

// Runs the built `orvane` executable with `args`; returns its exit status and stdout.
struct CommandResult {
    int status = -1;
    std::string out;
};
CommandResult runOrvane(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// Runs `argv` (argv[0] looked up on $PATH) with `env` ("NAME=value") added; stderr is the test's.
CommandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
// The same with standard output on a pseudo-terminal, as for a person typing the command.
// `out` is what reached the terminal, `err` what went to standard error.
struct TerminalResult {
    int status = -1;
    std::string out;
    std::string err;
};
TerminalResult runOrvaneOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// A local wall-clock time on a day of March 2027, in whatever time zone the test runs.
std::chrono::system_clock::time_point localTime(int day, int hour, int minute, int second = 0);

std::filesystem::path sourceDir();
std::filesystem::path binaryDir();

// Called in a child right after fork, with the test process's id taken before the fork:
// the child is killed when the test process ends, however it ends. A test that crashes or
// is killed runs no destructor, and a server or recorder it started would otherwise go on
// (a monitor recording writes 384 kB/s until the disk is full). The kernel sends the
// signal when the thread that forked ends, so fork long-lived children from the thread
// that outlives them (the test's own).
void endWithTestProcess(pid_t testProcess);

}  // namespace orvane::test
