#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

namespace orvane {

// An open file descriptor, closed with the object.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() { reset(); }
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset();

private:
    int fd_ = -1;
};

// Opens `path` for reading without ever waiting on it: the open does not block on a FIFO or
// a device, and anything but a regular file is refused. `size` receives the file's length.
// Throws orvane::Error ("FileSystem") saying what the path is when it is not a regular file.
FileHandle openRegularFile(const std::filesystem::path& path, std::size_t* size = nullptr);

// The whole content of a regular file; longer than `maxBytes` is an error, so a file that
// grows without end cannot exhaust memory. Throws orvane::Error ("FileSystem").
std::string readRegularFile(const std::filesystem::path& path,
                            std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// The mode a new file gets under the process's umask (0666 & ~umask), for files created
// privately and opened up once complete.
mode_t newFileMode();

}  // namespace orvane
