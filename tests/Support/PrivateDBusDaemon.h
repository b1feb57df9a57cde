#pragma once

#include <string>

namespace orvane::test {

// A private message bus (dbus-daemon with the session configuration), stopped with the
// object. Anyone may own names on it, so it can stand in for the system bus too.
class PrivateDBusDaemon {
public:
    PrivateDBusDaemon();
    ~PrivateDBusDaemon();
    PrivateDBusDaemon(const PrivateDBusDaemon&) = delete;
    PrivateDBusDaemon& operator=(const PrivateDBusDaemon&) = delete;

    static bool available();  // dbus-daemon is installed
    bool running() const { return pid_ > 0 && !address_.empty(); }
    const std::string& address() const { return address_; }

private:
    int pid_ = -1;
    std::string address_;
};

}  // namespace orvane::test
