/*
 * Stores a download under a temporary name until it has been checked. The caller appends pieces,
 * has contentsPass run its check over the mapped file, and calls keep last; without a successful
 * keep the destructor unlinks the partial file.
 */
#include "Updates/IncomingPackage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Updates/UpdateError.h"

namespace orvane {

IncomingPackage::IncomingPackage(const std::filesystem::path& folder, const std::string& name)
    : target_(folder / name), partial_(folder / ("." + name + ".part")) {
    if (folder.empty()) {
        throw updateError(UpdateErrorCode::writeFailed,
                          "There is no cache folder for update packages: set HOME or XDG_CACHE_HOME");
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Truncation drops what an interrupted run left under this name; read access is needed for the
    // later mapping.
    fd_ = ::open(partial_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        throw updateError(UpdateErrorCode::writeFailed,
                          "Could not store the update package in " + folder.string() + ": " + std::strerror(errno));
    }
}

IncomingPackage::~IncomingPackage() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(partial_.c_str());
}

bool IncomingPackage::append(const char* data, std::size_t size) {
    // write may take only part of the data, so the loop goes on with the remainder and repeats
    // calls interrupted by a signal.
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        size_ += n;
    }
    return true;
}

bool IncomingPackage::contentsPass(const std::function<bool(std::string_view bytes)>& check) const {
    // mmap rejects a length of zero.
    if (size_ == 0) return check({});
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (mapped == MAP_FAILED) return false;
    bool passed = check({static_cast<const char*>(mapped), static_cast<std::size_t>(size_)});
    ::munmap(mapped, static_cast<std::size_t>(size_));
    return passed;
}

std::filesystem::path IncomingPackage::keep() {
    // Flushed before the rename, so the final name does not appear ahead of its contents.
    if (::fsync(fd_) != 0 || ::rename(partial_.c_str(), target_.c_str()) != 0) {
        throw updateError(UpdateErrorCode::writeFailed,
                          "Could not save the update package to " + target_.string() + ": " + std::strerror(errno));
    }
    kept_ = true;
    return target_;
}

}  // namespace orvane
