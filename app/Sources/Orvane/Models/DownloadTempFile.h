#pragma once

#include <filesystem>
#include <string>

namespace orvane {

// A file "orvane-dl-{uuid}.tmp" that a download is written into. It is created exclusively
// (an existing file or link of that name is never opened or followed) and removed again
// unless it was moved into place or deliberately kept.
class DownloadTempFile {
public:
    // Throws orvane::Error (domain "FileSystem") when the file cannot be created.
    explicit DownloadTempFile(const std::filesystem::path& folder);
    ~DownloadTempFile();
    DownloadTempFile(const DownloadTempFile&) = delete;
    DownloadTempFile& operator=(const DownloadTempFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // Flushes the data to disk and closes the file. Throws.
    void finish();
    // Puts the finished file at `destination`, replacing what is there in one step: a rename
    // on the same file system, else a copy to a temporary name beside the destination and a
    // rename. A partial file never appears under the destination's name. On failure the error
    // is thrown and this file is kept where it is.
    void moveTo(const std::filesystem::path& destination);

    // A random (version 4) UUID in its standard lower-case text form.
    static std::string randomUUID();

private:
    void close();

    std::filesystem::path path_;
    int fd_ = -1;
    bool keep_ = false;
};

}  // namespace orvane
