#pragma once

#include <filesystem>
#include <string>

namespace orvane {

// The file a download is written into. Where the file system allows it, the file has no
// name until it is moved into place (O_TMPFILE), so even a killed process leaves nothing
// behind; elsewhere it is "orvane-dl-{uuid}.tmp", created exclusively (an existing file or
// link of that name is never opened or followed) and removed again unless moved into place.
class DownloadTempFile {
public:
    // Throws orvane::Error (domain "FileSystem") when the file cannot be created.
    explicit DownloadTempFile(const std::filesystem::path& folder);
    ~DownloadTempFile();
    DownloadTempFile(const DownloadTempFile&) = delete;
    DownloadTempFile& operator=(const DownloadTempFile&) = delete;

    int fd() const { return fd_; }
    // The name it has (or, when unnamed, the name it would have), for messages.
    const std::filesystem::path& path() const { return path_; }
    // A path the data can be read back through (for an unnamed file, its /proc link).
    std::filesystem::path readablePath() const;

    // Flushes the data to disk and makes the file read-only for writers. Throws.
    void finish();
    // Puts the finished file at `destination`, replacing what is there in one step: a rename
    // on the same file system, else a copy to a temporary name beside the destination and a
    // rename. A partial file never appears under the destination's name. On failure the error
    // is thrown and this file is removed too.
    void moveTo(const std::filesystem::path& destination);

    // A random (version 4) UUID in its standard lower-case text form.
    static std::string randomUUID();

private:
    void close();

    std::filesystem::path path_;
    int fd_ = -1;
    bool unnamed_ = false;
};

}  // namespace orvane
