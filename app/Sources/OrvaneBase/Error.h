#pragma once

#include <stdexcept>
#include <string>

namespace orvane {

// The one error type of the project: a domain, an integer code and a readable description.
// Loaders throw it; callers show `description()` after their own prefix.
class Error : public std::runtime_error {
public:
    Error(std::string domain, int code, std::string description);

    const std::string& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    const std::string& description() const noexcept { return description_; }

    // A file-system failure (errno value and its text) for `path`.
    static Error fromErrno(int errnoValue, const std::string& path);

private:
    std::string domain_;
    int code_;
    std::string description_;
};

namespace ErrorDomain {
inline constexpr const char* stationSpec = "StationSpec";
inline constexpr const char* musicCoCaRVQ = "MusicCoCaRVQ";
inline constexpr const char* stationEmbeddingStore = "StationEmbeddingStore";
inline constexpr const char* audioOutputEngine = "AudioOutputEngine";
inline constexpr const char* modelDownloader = "ModelDownloader";
// Update checks: feed, download and signature (codes in Updates/UpdateError.h).
inline constexpr const char* softwareUpdate = "SoftwareUpdate";
// Pass-through failures of the platform: file access and JSON syntax.
inline constexpr const char* fileSystem = "FileSystem";
inline constexpr const char* json = "JSON";
// Bad command-line usage.
inline constexpr const char* usage = "Usage";
}  // namespace ErrorDomain

}  // namespace orvane
