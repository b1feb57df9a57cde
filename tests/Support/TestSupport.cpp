/*
 * Gives tests temporary folders, whole-file reading and writing, fixed local times and ways to run
 * commands. Commands are built as one quoted shell line, which runCommand() hands to popen and
 * runOrvaneOnTerminal() to /bin/sh with standard output on a pseudo-terminal. endWithTestProcess()
 * serves code that forks for itself and keeps its children from outliving the test.
 */
#include "Support/TestSupport.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::test {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `templ` holds the real folder name afterwards.
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failures without throwing, which matters in a destructor.
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Inside single quotes the shell takes everything literally except the quote itself, which has to
// close the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
static std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Variables are passed through the env program: {"A=1"} with {"ls", "-l"} gives env 'A=1' 'ls'
// '-l', and without variables the line starts with 'ls'.
static std::string commandLine(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::string cmd = env.empty() ? "" : "env";
    for (const std::string& e : env) cmd += " " + shellQuote(e);
    for (const std::string& a : argv) cmd += (cmd.empty() ? "" : " ") + shellQuote(a);
    return cmd;
}

static std::vector<std::string> orvaneArgv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ORVANE_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

static std::string orvaneCommandLine(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return commandLine(orvaneArgv(args), env);
}

TerminalResult runOrvaneOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    TerminalResult result;
    TempDir dir;
    const std::string errPath = (dir / "stderr.txt").string();
    const std::string cmd = orvaneCommandLine(args, env);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        close(master);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The test must give up its own copy of the child's side, or the read below would not end when
    // the child closes its copies.
    close(slave);
    char buffer[4096];
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            result.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child's side of the terminal is closed
        }
    }
    close(master);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read after the wait, so that the child has finished writing; the folder goes away when this
    // function returns.
    result.err = readFile(errPath);
    return result;
}

CommandResult runOrvane(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return runCommand(orvaneArgv(args), env);
}

// Only standard output is captured; standard input and standard error stay those of the test
// process.
CommandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const std::string cmd = commandLine(argv, env);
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

std::chrono::system_clock::time_point localTime(int day, int hour, int minute, int second) {
    // tm counts years from 1900 and months from 0, so 2027 is stored as 127 and March as 2.
    std::tm tm{};
    tm.tm_year = 2027 - 1900;
    tm.tm_mon = 2;  // March
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that day.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::filesystem::path sourceDir() { return ORVANE_SOURCE_DIR; }
std::filesystem::path binaryDir() { return ORVANE_BINARY_DIR; }

// Call this in the child straight after fork, with the id the parent took before it. The death
// signal stays set across an ordinary exec. Linux sends it when the thread that forked ends, so
// that thread must outlive the child's work.
void endWithTestProcess(pid_t testProcess) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != testProcess) ::_exit(127);  // the test ended before the line above
}

}  // namespace orvane::test
