#pragma once

#include <string>

#include "Audio/NetworkOutput.h"

namespace orvane {

// Sends the played stream to a Snapcast server's TCP source in server mode
// (`source = tcp://HOST:PORT?name=…&mode=server`, 48000:16:2): 48 kHz, 16-bit little-endian
// stereo, which the server hands to every snapclient in sync. A lost or refused connection
// is tried again with back-off (0.5 s, doubling to 2 s) and shown in the status; what
// queued meanwhile is dropped, so a room never hears stale audio. While the output is paused
// nothing is sent and the server's stream idles.
class SnapcastOutput final : public NetworkOutput {
public:
    static constexpr int defaultPort = 4953;

    SnapcastOutput(std::string host, int port);
    ~SnapcastOutput() override;

private:
    void run() override;
    // A connected socket, or -1 with the reason in `why`.
    int connectToServer(std::string& why);
    // Sends what the tap holds until the connection fails or stop() is called.
    void stream(int fd);

    const std::string host_;
    const int port_;
};

}  // namespace orvane
