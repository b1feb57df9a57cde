#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Support/TestSupport.h"

namespace orvane::test {

// A private PulseAudio daemon for one test or suite: its own runtime and home folders,
// no system configuration (-n), never exits on idle, one null sink ("orvane_test",
// 48 kHz float32 stereo, so nothing is converted) and one null source ("orvane_mic").
// Works as root and as a normal user. Clients reach it through serverAddress();
// useInThisProcess() points libpulse in the test process at it until destruction.
// The destructor stops the daemon and every client started through it.
class PulseDaemon {
public:
    static constexpr const char* kSink = "orvane_test";
    static constexpr const char* kSinkMonitor = "orvane_test.monitor";
    static constexpr const char* kSource = "orvane_mic";

    // Whether the daemon binary is installed (tests skip only when it is not).
    static bool available();

    // Starts the daemon and waits until it accepts connections; throws std::runtime_error
    // with the daemon's log when it does not come up.
    PulseDaemon();
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    std::string serverAddress() const { return "unix:" + socketPath().string(); }
    std::filesystem::path socketPath() const { return dir_ / "runtime" / "native"; }
    std::string log() const;

    // Sets PULSE_SERVER (and friends) in this process; the destructor restores them.
    void useInThisProcess();

    // A client tool (parec, parecord, pactl …) run against this daemon with its standard
    // output in `stdoutPath` (or discarded). Returns its process id.
    pid_t startClient(const std::vector<std::string>& argv, const std::filesystem::path& stdoutPath = {});
    // Ends a client with SIGINT (tools then flush their output), waiting for it.
    void stopClient(pid_t pid);

    // Freezes and thaws the daemon (a server that does not answer), or kills it outright
    // (a lost connection).
    void suspend();
    void resume();
    void kill();
    // Starts a new daemon on the same socket (killing the running one first): a sound server
    // that comes back.
    void restart();

private:
    void launch();
    std::vector<std::string> environment() const;
    pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& stdoutPath,
                const std::filesystem::path& stderrPath);
    bool waitForSocket(std::chrono::milliseconds timeout) const;

    TempDir dir_;
    pid_t daemon_ = -1;
    std::vector<pid_t> clients_;
    std::vector<std::pair<std::string, std::string>> savedEnvironment_;
    bool exported_ = false;
};

}  // namespace orvane::test
