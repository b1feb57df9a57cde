#pragma once

#include <atomic>
#include <functional>
#include <mutex>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_time_event;

namespace orvane {

// Whether a microphone is in use, kept current by one long-lived PulseAudio connection that
// subscribes to the server's source and recording events: nothing is asked per tick and
// nothing ever waits for the server on the caller's thread. A lost server is retried every
// few seconds; until it answers the microphone counts as quiet.
//
// Threads: construct, start and stop on one thread; isActive() from any. The change handler
// runs on the monitor's own thread.
class MicrophoneMonitor {
public:
    using ChangeHandler = std::function<void(bool active)>;
    static constexpr int kRetrySeconds = 3;

    explicit MicrophoneMonitor(ChangeHandler onChange = {});
    ~MicrophoneMonitor();
    MicrophoneMonitor(const MicrophoneMonitor&) = delete;
    MicrophoneMonitor& operator=(const MicrophoneMonitor&) = delete;

    // Connects and keeps connected until stop(); returns at once. Without a server it waits
    // for one. False only when libpulse cannot make its event loop.
    bool start();
    void stop();

    // The last state the server told; never blocks.
    bool isActive() const { return active_.load(std::memory_order_relaxed); }
    // How many connections to the server this monitor has opened since construction.
    int connectionsOpened() const { return connections_.load(std::memory_order_relaxed); }

private:
    struct Callbacks;  // libpulse's callbacks, in the source
    friend struct Callbacks;

    void connect();       // loop locked
    void dropContext();   // loop locked
    void scheduleRetry(); // loop locked
    void query();         // loop locked
    void publish(bool active);

    ChangeHandler onChange_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* retry_ = nullptr;
    bool querying_ = false;
    bool queryAgain_ = false;
    bool seenActive_ = false;  // while a query runs
    std::atomic<bool> active_{false};
    std::atomic<int> connections_{0};
};

}  // namespace orvane
