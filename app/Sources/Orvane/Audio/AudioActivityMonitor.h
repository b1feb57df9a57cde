#pragma once

#include <chrono>

namespace orvane {

// Answers whether any microphone is in use: some PulseAudio source that is not the monitor
// of a sink is RUNNING, i.e. a client is recording from it. Stateless, safe on any thread.
class AudioActivityMonitor {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{90};

    // Never fails: no server, a server that does not answer in time, or any error gives
    // false. Returns within about `timeout`.
    static bool isAnyMicrophoneActive(std::chrono::milliseconds timeout = kDefaultTimeout);
};

}  // namespace orvane
