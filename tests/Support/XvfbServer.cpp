#include "Support/XvfbServer.h"

#include "Support/Subprocess.h"

namespace orvane::test {

bool XvfbServer::available() { return programOnPath("Xvfb"); }

XvfbServer::XvfbServer() {
    if (!available()) return;
    // -displayfd picks a free display and writes its number once the server accepts clients.
    // -noreset: by default the server resets when its last client leaves, and a test that
    // connects during the reset is refused.
    auto lines = spawnAndReadLines(
        {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24"}, 3, 1, 30.0, pid_);
    if (!lines.empty() && !lines[0].empty()) {
        display_ = ":" + lines[0];
    } else {
        terminateChild(pid_);
        pid_ = -1;
    }
}

XvfbServer::~XvfbServer() { terminateChild(pid_); }

void XvfbServer::stop() {
    terminateChild(pid_);
    pid_ = -1;
}

bool XvfbServer::restart() {
    stop();
    if (display_.empty()) return false;
    auto lines = spawnAndReadLines({"Xvfb", display_, "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0",
                                    "640x480x24"},
                                   3, 1, 30.0, pid_);
    if (!lines.empty() && !lines[0].empty()) return true;
    terminateChild(pid_);
    pid_ = -1;
    return false;
}

}  // namespace orvane::test
