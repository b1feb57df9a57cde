#pragma once

#include <string>

namespace orvane::test {

// A private X server (Xvfb on the first free display), stopped with the object.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    static bool available();  // Xvfb is installed
    bool running() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }  // e.g. ":3"

    // Ends the server (its clients lose their connection); the display stays reserved.
    void stop();
    // Starts a new server on the same display; false when it does not come up.
    bool restart();

private:
    void holdDisplay();
    void releaseDisplay();

    int pid_ = -1;
    std::string display_;
    bool held_ = false;  // the display's lock file is ours while stopped, for restart()
};

}  // namespace orvane::test
