/*
 * Keeps a download under a random temporary name until it is complete, then renames it to its
 * destination. The expected order is to construct, write through the descriptor, call finish and
 * then moveTo. Two fields carry the state: an fd_ of -1 means closed, and an empty path_ means the
 * file has moved. If the destination is on another file system, the data is copied to a second
 * temporary file beside it, using the same create and sync helpers, and renamed there.
 */
#include "Models/DownloadTempFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Shell/Error.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

Error fileError(int errnoValue, const std::string& what) {
    return Error(ErrorDomain::fileSystem, errnoValue, what + ": " + std::strerror(errnoValue));
}

// Creates "orvane-dl-{uuid}.tmp" in `folder`; O_EXCL never opens an existing name or link.
int createExclusive(const fs::path& folder, fs::path& path) {
    path = folder / ("orvane-dl-" + DownloadTempFile::randomUUID() + ".tmp");
    // Mode 0600 keeps the file private to its owner while it is being written; fchmod lets others
    // read it afterwards.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw fileError(errno, "Could not create the temporary file “" + path.string() + "”");
    return fd;
}

void syncAndClose(int fd, const fs::path& path) {
    // The sync has to come before any rename, or a power loss could leave the final name on a
    // partial file. The result of close is checked too, because some file systems report a delayed
    // write error only there.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        throw fileError(e, "Could not write “" + path.string() + "”");
    }
}

void copyContents(int from, int to, const fs::path& toPath) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fileError(errno, "Could not read the downloaded file");
        if (n == 0) return;
        // A write may take less than it was offered: with n = 1000 and a first write of 600, the
        // next pass sends the remaining 400 from offset 600.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) throw fileError(errno, "Could not write “" + toPath.string() + "”");
            done += w;
        }
    }
}

// Copies `source` to a new temporary file in the destination's folder, then renames it over
// the destination, so the destination only ever holds a complete file.
void copyThenRename(const fs::path& source, const fs::path& destination) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) throw fileError(errno, "Could not open “" + source.string() + "”");
    fs::path staging;
    int out = -1;
    try {
        out = createExclusive(destination.parent_path(), staging);
        copyContents(in, out, staging);
        ::fchmod(out, 0644);
        int fd = out;
        // Cleared before the call, so that if close fails the handler below does not close the
        // same number again, which another thread may have been given by then.
        out = -1;
        syncAndClose(fd, staging);
        if (::rename(staging.c_str(), destination.c_str()) != 0) {
            throw fileError(errno, "Could not move the download to “" + destination.string() + "”");
        }
    } catch (...) {
        if (out >= 0) ::close(out);
        if (!staging.empty()) ::unlink(staging.c_str());
        ::close(in);
        throw;
    }
    ::close(in);
}

}  // namespace

DownloadTempFile::DownloadTempFile(const fs::path& folder) { fd_ = createExclusive(folder, path_); }

DownloadTempFile::~DownloadTempFile() {
    close();
    if (!keep_ && !path_.empty()) ::unlink(path_.c_str());
}

void DownloadTempFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void DownloadTempFile::finish() {
    ::fchmod(fd_, 0644);
    int fd = fd_;
    fd_ = -1;
    syncAndClose(fd, path_);
}

void DownloadTempFile::moveTo(const fs::path& destination) {
    close();
    if (::rename(path_.c_str(), destination.c_str()) == 0) {
        path_.clear();
        return;
    }
    int e = errno;
    try {
        // EXDEV means the two paths are on different file systems, the one failure that copying
        // can get round.
        if (e != EXDEV) throw fileError(e, "Could not move the download to “" + destination.string() + "”");
        copyThenRename(path_, destination);
    } catch (...) {
        keep_ = true;
        throw;
    }
    ::unlink(path_.c_str());
    path_.clear();
}

std::string DownloadTempFile::randomUUID() {
    unsigned char b[16];
    std::size_t got = 0;
    // getrandom may be interrupted or return fewer bytes than asked, so the loop runs until all 16
    // are filled.
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fileError(errno, "Could not read random bytes");
        got += static_cast<std::size_t>(n);
    }
    // For example 0xa7 becomes 0x47, so the third group of the text starts with 4. In b[8] six
    // bits stay random: 0xff becomes 0xbf.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace orvane
