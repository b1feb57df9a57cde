#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace orvane {

// One download of a URL into an already open file, run by libcurl on the calling thread.
// http and https URLs may redirect, but only to http or https; a file URL is read directly.
class FileTransfer {
public:
    struct Limits {
        std::chrono::seconds idleTimeout{60};        // longest wait for the next data
        std::chrono::seconds totalTimeout{3600};     // longest time for the whole transfer
        std::int64_t maxBytes = -1;                   // most body bytes accepted; -1: no limit
    };

    struct Outcome {
        enum class Kind {
            completed,       // the whole body is in the file
            httpError,       // the final response's status is outside 200…299; body discarded
            aborted,         // `shouldAbort` asked to stop
            writeFailed,     // writing the file failed; `code` is the errno value
            transportError,  // connection, protocol or time-out failure; `code` is libcurl's
            tooLarge,        // the body is (or is announced as) longer than `Limits::maxBytes`
        };
        Kind kind = Kind::completed;
        long httpStatus = 0;  // 0 for file URLs
        int code = 0;
        int osErrno = 0;  // the system error behind a failed connection, when known
        std::string errorText;
        std::int64_t bytesWritten = 0;

        // The host could not be reached at all (no name resolution or no route): the typical
        // signs of a machine that is offline. Nothing was received.
        bool hostUnreachable() const;
    };

    // After each piece of data reaches the file: bytes so far and the expected size
    // (-1 when the server does not say).
    using DataWritten = std::function<void(std::int64_t written, std::int64_t expected)>;
    // Asked after data arrives and about once a second while none does; true ends the transfer.
    using ShouldAbort = std::function<bool()>;

    static Outcome run(const std::string& url, int fd, const Limits& limits, const DataWritten& dataWritten,
                       const ShouldAbort& shouldAbort);

    // Whether `url` starts with a scheme this class fetches: http, https or file.
    static bool isSupportedURL(const std::string& url);
    // The file:// URL of an absolute path, percent-encoded (spaces, "%", non-ASCII).
    static std::string fileURL(const std::filesystem::path& path);
};

}  // namespace orvane
