#include "Support/TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::test {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

static std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

CommandResult runOrvane(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argv{ORVANE_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, env);
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::string cmd = env.empty() ? "" : "env";
    for (const std::string& e : env) cmd += " " + shellQuote(e);
    for (const std::string& a : argv) cmd += (cmd.empty() ? "" : " ") + shellQuote(a);
    CommandResult result;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::filesystem::path sourceDir() { return ORVANE_SOURCE_DIR; }
std::filesystem::path binaryDir() { return ORVANE_BINARY_DIR; }

}  // namespace orvane::test
