#pragma once

#include <string>

#include "Audio/NetworkOutput.h"

namespace orvane {

class OggOpusEncoder;

// Streams the played audio to an Icecast mount as Ogg Opus (libshout, libopus, libogg), with
// the station as the stream's title: a station change starts a new chained Ogg stream whose
// comments carry the new title, as Icecast expects of Ogg sources. The source password comes
// from the file ORVANE_ICECAST_PASSWORD_FILE names, or from ORVANE_ICECAST_PASSWORD, never
// from a URL or the preferences. A lost server is tried again with back-off; a refused
// password is reported once and not tried again. The listener count is read from the
// server's public status page every 10 s.
class IcecastOutput final : public NetworkOutput {
public:
    static constexpr int defaultPort = 8000;

    IcecastOutput(std::string host, int port, std::string mount, std::string password);
    ~IcecastOutput() override;

    void setStreamTitle(const std::string& title) override;

    // The source password from the environment: the first line of the file named by
    // ORVANE_ICECAST_PASSWORD_FILE, else ORVANE_ICECAST_PASSWORD. Throws orvane::Error
    // (domain "NetworkOutput") when neither gives one.
    static std::string passwordFromEnvironment();

private:
    void run() override;
    // Streams on an open connection until it fails (false) or stop() is called (true).
    bool stream(OggOpusEncoder& encoder);
    std::string streamTitle() const;
    void updateListeners();

    const std::string host_;
    const int port_;
    const std::string mount_;
    const std::string password_;
    std::string title_ = "Orvane";  // under mutex_
    std::chrono::steady_clock::time_point nextListenerCheck_{};
};

}  // namespace orvane
