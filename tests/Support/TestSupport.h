#pragma once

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

std::filesystem::path sourceDir();
std::filesystem::path binaryDir();

}  // namespace orvane::test
