#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvane {

// Fetches one https address into memory with libcurl on the calling thread. The peer's
// certificate and host name are always verified, against the system's authorities plus those
// of an optional PEM file. Redirects are followed only while they stay on https.
class HttpsFetch {
public:
    struct Options {
        std::optional<std::filesystem::path> extraAuthorities;  // a PEM file of trusted authorities
        std::int64_t maxBytes = 8 << 20;                        // a longer body is refused
        std::chrono::seconds idleTimeout{60};
        std::chrono::seconds totalTimeout{600};
        // Set from another thread, ends the transfer within a fraction of a second (cancelled).
        const std::atomic<bool>* cancelled = nullptr;
    };

    // Receives the body of the final 2xx response piece by piece; false stops the transfer
    // (writeFailed, with errno as the sink left it).
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    // The body of the final 2xx response. `what` names the resource in messages ("update
    // feed", "update package"). Throws orvane::Error (SoftwareUpdate): insecureAddress,
    // redirectScheme, certificate, transport, httpStatus, incompleteDownload, wrongLength
    // (body over `maxBytes`), cancelled.
    static std::string get(const std::string& url, const Options& options, const std::string& what);
    static void get(const std::string& url, const Options& options, const std::string& what, const Sink& sink);

    // Whether `url` starts with "https://" (any letter case).
    static bool isHttps(const std::string& url);
};

}  // namespace orvane
