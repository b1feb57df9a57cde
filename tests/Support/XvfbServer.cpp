#include "Support/XvfbServer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "Support/Subprocess.h"

namespace orvane::test {

bool XvfbServer::available() { return programOnPath("Xvfb"); }

XvfbServer::XvfbServer() {
    if (!available()) return;
    // A display number of this process's own, far above the low numbers that -displayfd hands
    // out: a server stopped and restarted on its number (restart()) then never finds another
    // test's server there. -displayfd writes the number once the server accepts clients.
    // -noreset: by default the server resets when its last client leaves, and a test that
    // connects during the reset is refused.
    const int first = 200 + static_cast<int>(::getpid() % 700) * 10;
    for (int display = first; display < first + 10 && display_.empty(); ++display) {
        auto lines = spawnAndReadLines({"Xvfb", ":" + std::to_string(display), "-displayfd", "3", "-nolisten", "tcp",
                                        "-noreset", "-screen", "0", "640x480x24"},
                                       3, 1, 30.0, pid_);
        if (!lines.empty() && !lines[0].empty()) {
            display_ = ":" + lines[0];
        } else {
            terminateChild(pid_);  // that number is taken: the next one
            pid_ = -1;
        }
    }
}

XvfbServer::~XvfbServer() {
    terminateChild(pid_);
    releaseDisplay();
}

void XvfbServer::stop() {
    terminateChild(pid_);
    pid_ = -1;
    holdDisplay();
}

// While stopped, the display's lock file names this process, so a server another test starts
// meanwhile (-displayfd takes the lowest free display) leaves the number to restart().
void XvfbServer::holdDisplay() {
    if (display_.empty() || held_) return;
    const std::string lock = "/tmp/.X" + display_.substr(1) + "-lock";
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) return;
    char pid[16];
    const int n = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
    held_ = ::write(fd, pid, static_cast<std::size_t>(n)) == n;
    ::close(fd);
    if (!held_) ::unlink(lock.c_str());
}

void XvfbServer::releaseDisplay() {
    if (!held_) return;
    ::unlink(("/tmp/.X" + display_.substr(1) + "-lock").c_str());
    held_ = false;
}

bool XvfbServer::restart() {
    stop();
    if (display_.empty()) return false;
    releaseDisplay();
    auto lines = spawnAndReadLines({"Xvfb", display_, "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0",
                                    "640x480x24"},
                                   3, 1, 30.0, pid_);
    if (!lines.empty() && !lines[0].empty()) return true;
    terminateChild(pid_);
    pid_ = -1;
    return false;
}

}  // namespace orvane::test
