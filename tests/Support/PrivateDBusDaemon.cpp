/*
 * Runs dbus-daemon in the foreground as a child and takes the first line it prints, its address,
 * as the sign that it is up; otherwise pid_ returns to -1 and running() stays false.
 */
#include "Support/PrivateDBusDaemon.h"

#include "Support/Subprocess.h"

namespace orvane::test {

bool PrivateDBusDaemon::available() { return programOnPath("dbus-daemon"); }

PrivateDBusDaemon::PrivateDBusDaemon() {
    if (!available()) return;
    auto lines = spawnAndReadLines({"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1"}, 1, 1,
                                   30.0, pid_);
    if (!lines.empty() && !lines[0].empty()) {
        address_ = lines[0];
    } else {
        terminateChild(pid_);
        pid_ = -1;
    }
}

PrivateDBusDaemon::~PrivateDBusDaemon() { terminateChild(pid_); }

}  // namespace orvane::test
