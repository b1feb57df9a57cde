#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// A file that is written away from its final name and put in place whole, so its
// destination only ever holds the previous file or the complete new one: every file the
// user keeps (stations, apps.json, the autostart entry, downloaded models, renders) is
// written through it. Where the file system allows it, the file has no name until it is
// moved into place (O_TMPFILE), so even a killed process leaves nothing behind; elsewhere it
// is "orvane-dl-{uuid}.tmp", created exclusively (an existing file or link of that name is
// never opened or followed) and removed again unless moved into place. While it is written
// only its owner can read it; a finished file takes the mode the user's umask gives a new
// file (0666 & ~umask). Errors name the destination (or the temporary name when there is
// none), never a /proc link.
class StagedFile {
public:
    // A file in `folder`, the destination's folder unless it is to be copied there later.
    // Throws orvane::Error (domain "FileSystem") when the file cannot be created.
    explicit StagedFile(const std::filesystem::path& folder, std::filesystem::path destination = {});
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    int fd() const { return fd_; }
    // The name messages use: the destination when there is one, else the temporary name.
    const std::filesystem::path& path() const { return destination_.empty() ? path_ : destination_; }
    // A path the data can be read back through (for an unnamed file, its /proc link).
    std::filesystem::path readablePath() const;

    // Writes all of `bytes` at the current offset. Throws (a full disk, say).
    void write(std::string_view bytes);
    // Flushes the data to disk and gives the file its final mode. Throws.
    void finish();
    // Puts the finished file at `destination`, replacing what is there in one step: a rename
    // on the same file system, else a copy to a temporary name beside the destination and a
    // rename; the folder is then flushed too. A partial file never appears under the
    // destination's name. On failure the error is thrown and this file is removed too.
    void moveTo(const std::filesystem::path& destination);

    // Writes `bytes` to `destination` through a staged file in its folder. Throws
    // orvane::Error naming `destination`; on failure the destination is as it was.
    static void writeWhole(const std::filesystem::path& destination, std::string_view bytes);

    // A random (version 4) UUID in its standard lower-case text form.
    static std::string randomUUID();

private:
    void close();

    std::filesystem::path path_;
    std::filesystem::path destination_;
    int fd_ = -1;
    bool unnamed_ = false;
};

}  // namespace orvane
