#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Audio/AudioTap.h"
#include "Shell/Error.h"

namespace orvane {

// An output beyond this machine's device that carries the played stream to a server (a
// Snapcast server for every room, an Icecast mount for any player). It reads its tap on a
// thread of its own, keeps its connection by itself (reconnecting with back-off) and never
// holds up generation or the local output.
//
// Threads: start, stop, setStreamTitle and status on any thread; the tap's reader is the
// output's own thread.
class NetworkOutput {
public:
    enum class State { connecting, connected, reconnecting, refused, stopped };

    struct Status {
        std::string kind;     // "snapcast", "icecast"
        std::string address;  // host:port[/mount]
        State state = State::stopped;
        std::string message;  // why it is not connected, when it is not
        std::optional<int> listeners;
    };

    // A subclass calls stop() in its own destructor, before its members go.
    virtual ~NetworkOutput();

    // Starts the output's thread (run); idempotent.
    virtual void start();
    // Ends the thread and the connection; idempotent.
    virtual void stop();
    virtual Status status() const;
    // What plays (the station), for servers that show it; the default ignores it.
    virtual void setStreamTitle(const std::string&) {}

    AudioTap& tap() noexcept { return tap_; }

    // "snapcast 127.0.0.1:4953 connected", "icecast 127.0.0.1:8000/orvane.opus connected,
    // 2 listeners", "… reconnecting (Connection refused)".
    static std::string describe(const Status& status);
    static const char* name(State state);

    // The output a URL names: snapcast://HOST[:PORT] or icecast://HOST[:PORT]/MOUNT.
    // Throws orvane::Error (domain "NetworkOutput") for any other URL or a missing password.
    static std::unique_ptr<NetworkOutput> fromURL(const std::string& url);

protected:
    NetworkOutput() = default;
    NetworkOutput(std::string kind, std::string address);

    // The output's thread: connects, sends, reconnects, and returns once stop() was called
    // (pause() returns false then).
    virtual void run() {}
    // Waits up to `duration` unless stop() is called; false when stopping.
    bool pause(std::chrono::milliseconds duration);
    bool stopping() const;
    void setState(State state, std::string message = {});

    mutable std::mutex mutex_;  // guards status_ and what a subclass keeps beside it
    Status status_;

private:
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
    AudioTap tap_;
};

}  // namespace orvane
