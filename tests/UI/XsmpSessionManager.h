#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace orvane::test {

struct XsmpState;

// A session manager of the X session management protocol (XSMP, libSM), as the desktop's
// (ksmserver, xfce4-session, gnome-session for X11 programs) is: clients find it through
// SESSION_MANAGER (`address`), register, and at a logout are asked to save (SaveYourself,
// shutdown) and then told to go (Die). One client at a time; everything libSM does runs on
// a thread of its own, the test's calls wait for it.
class XsmpSessionManager {
public:
    XsmpSessionManager();
    ~XsmpSessionManager();
    XsmpSessionManager(const XsmpSessionManager&) = delete;
    XsmpSessionManager& operator=(const XsmpSessionManager&) = delete;

    bool listening() const { return !address_.empty(); }
    // The value of SESSION_MANAGER for the clients.
    const std::string& address() const { return address_; }

    // Waits until a client registered; false on the hang guard.
    bool waitForClient(std::chrono::milliseconds timeout);
    // The logout's first step: SaveYourself (global, shutdown, interaction allowed). Waits
    // for the client's SaveYourselfDone; false on the hang guard.
    bool saveYourselfForShutdown(std::chrono::milliseconds timeout);
    // The logout's second step: Die.
    void die();

    // The restart style the client set (SmRestartStyleHint: 0 if running, 1 anyway,
    // 2 immediately, 3 never); -1 when it set none.
    int restartStyleHint() const;

private:
    void run();
    // Runs `work` on the manager's thread (libSM is not thread-safe).
    void post(std::function<void()> work);
    bool waitUntil(const std::function<bool(const XsmpState&)>& done, std::chrono::milliseconds timeout);

    std::string address_;
    XsmpState* state_ = nullptr;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace orvane::test
