#pragma once

#include <filesystem>
#include <string>

#include "Support/TestSupport.h"

namespace orvane::test {

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freeLoopbackPort();

// A Snapcast server on 127.0.0.1 with one TCP source in server mode (48000:16:2, PCM to its
// clients), its JSON-RPC turned off; stopped with the object, or earlier with stop().
class SnapServer {
public:
    explicit SnapServer(const TempDir& dir, int sourcePort = freeLoopbackPort());
    ~SnapServer() { stop(); }
    SnapServer(const SnapServer&) = delete;
    SnapServer& operator=(const SnapServer&) = delete;

    void stop();
    bool running() const { return pid_ > 0; }
    int sourcePort() const { return sourcePort_; }
    int clientPort() const { return clientPort_; }

private:
    int pid_ = -1;
    int sourcePort_;
    int clientPort_;
};

// A snapclient writing what it plays, 16-bit stereo at 48 kHz, to `recording`.
class SnapClient {
public:
    SnapClient(int serverPort, const std::string& hostID, const std::filesystem::path& recording);
    ~SnapClient();
    SnapClient(const SnapClient&) = delete;
    SnapClient& operator=(const SnapClient&) = delete;

private:
    int pid_ = -1;
};

// An Icecast server on 127.0.0.1 with the source password `password` (run as nobody, as
// Icecast insists when started by root).
class IcecastServer {
public:
    IcecastServer(const TempDir& dir, const std::string& password);
    ~IcecastServer();
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    // Its access log: one line per request, source logins included.
    std::filesystem::path accessLog() const { return logDir_ / "access.log"; }

private:
    int pid_ = -1;
    int port_;
    std::filesystem::path logDir_;
};

}  // namespace orvane::test
