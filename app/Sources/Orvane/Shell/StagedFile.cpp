/*
 * Writes a file out of sight and then renames it over its destination. The constructor settles on
 * one of two modes, recorded in unnamed_: a nameless file reached through fd_, or a named
 * temporary one reached through path_. Callers write, then finish, then call moveTo; without that
 * last step the destination is untouched and the destructor discards the data. moveTo links or
 * renames within one file system and copies through a second temporary file when the kernel
 * answers EXDEV. An empty path_ afterwards means nothing is left to clean up.
 */
#include "Shell/StagedFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "OrvaneBase/RegularFile.h"
#include "Shell/Error.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

Error fileError(int errnoValue, const std::string& what) {
    return Error(ErrorDomain::fileSystem, errnoValue, what + ": " + std::strerror(errnoValue));
}

// Creates "orvane-dl-{uuid}.tmp" in `folder`; O_EXCL never opens an existing name or link.
int createExclusive(const fs::path& folder, fs::path& path) {
    path = folder / ("orvane-dl-" + StagedFile::randomUUID() + ".tmp");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw fileError(errno, "Could not create the temporary file “" + path.string() + "”");
    return fd;
}

// An unnamed file in `folder`; -1 when the file system cannot make one.
int createUnnamed(const fs::path& folder) {
#ifdef O_TMPFILE
    // Opened for reading too, because moveTo may have to copy the data back out through this same
    // descriptor. O_EXCL must stay out: with O_TMPFILE it would forbid giving the file a name
    // later.
    return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    (void)folder;
    return -1;
#endif
}

// Flushes the folder's entries, so a rename survives a crash; folders that cannot be
// flushed (some network file systems) are left as they are.
void syncFolder(const fs::path& folder) {
    // A bare file name has an empty parent path, which stands for the current folder.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void writeAll(int fd, std::string_view bytes, const fs::path& name) {
    // write may accept only part of the data, so the view shrinks by what was taken: 4096 of 10000
    // bytes leaves 5904 for the next round.
    while (!bytes.empty()) {
        ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw fileError(errno, "Could not write “" + name.string() + "”");
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
}

void syncAndClose(int fd, const fs::path& path) {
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
        if (n < 0) throw fileError(errno, "Could not read the staged copy of “" + toPath.string() + "”");
        // Zero bytes from read is the end of the file, the one way out of this loop without an
        // error.
        if (n == 0) return;
        writeAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)), toPath);
    }
}

// Copies the open file `in` (read from its start) to a new temporary file in the
// destination's folder, then renames it over the destination, so the destination only ever
// holds a complete file.
void copyThenRename(int in, const fs::path& destination) {
    // After the staged writes the shared offset stands at the end of the file, so without this
    // rewind the copy would come out empty.
    if (::lseek(in, 0, SEEK_SET) != 0) throw fileError(errno, "Could not read the staged copy of “" + destination.string() + "”");
    fs::path staging;
    int out = -1;
    try {
        out = createExclusive(destination.parent_path(), staging);
        copyContents(in, out, destination);
        ::fchmod(out, newFileMode());
        int fd = out;
        out = -1;
        syncAndClose(fd, destination);
        if (::rename(staging.c_str(), destination.c_str()) != 0) {
            throw fileError(errno, "Could not save “" + destination.string() + "”");
        }
    } catch (...) {
        if (out >= 0) ::close(out);
        if (!staging.empty()) ::unlink(staging.c_str());
        throw;
    }
}

// Serves the named mode, where moveTo has already closed its descriptor and the data has to be
// opened again by path.
void copyThenRename(const fs::path& source, const fs::path& destination) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) throw fileError(errno, "Could not open “" + source.string() + "”");
    try {
        copyThenRename(in, destination);
    } catch (...) {
        ::close(in);
        throw;
    }
    ::close(in);
}

}  // namespace

StagedFile::StagedFile(const fs::path& folder, fs::path destination) : destination_(std::move(destination)) {
    fd_ = createUnnamed(folder);
    if (fd_ >= 0) {
        unnamed_ = true;
        // Nothing exists under this name yet. It is kept for messages and because moveTo uses its
        // last part when it links the file beside the destination.
        path_ = folder / ("orvane-dl-" + randomUUID() + ".tmp");
        return;
    }
    fd_ = createExclusive(folder, path_);
}

StagedFile::~StagedFile() {
    close();
    // An unnamed file disappears when its last descriptor closes, so only a named one that was not
    // moved needs removing.
    if (!unnamed_ && !path_.empty()) ::unlink(path_.c_str());
}

// For an unnamed file the result works only while fd_ is open, and "self" refers to whichever
// process opens it.
fs::path StagedFile::readablePath() const {
    return unnamed_ ? fs::path("/proc/self/fd/" + std::to_string(fd_)) : path_;
}

void StagedFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void StagedFile::write(std::string_view bytes) { writeAll(fd_, bytes, path()); }

// Call this after the last write: a named file is closed here, so a later write would fail on
// descriptor -1.
void StagedFile::finish() {
    ::fchmod(fd_, newFileMode());
    if (unnamed_) {  // stays open: it is the only way to reach the file until it is linked
        if (::fsync(fd_) != 0) throw fileError(errno, "Could not write “" + path().string() + "”");
        return;
    }
    int fd = fd_;
    fd_ = -1;
    syncAndClose(fd, path());
}

void StagedFile::moveTo(const fs::path& destination) {
    if (unnamed_) {
        // Give the file its temporary name beside the destination, then rename it over.
        const fs::path source = readablePath();
        const fs::path staging = destination.parent_path() / path_.filename();
        // linkat refuses a name that already exists, so the file first gets its temporary name and
        // rename does the replacing. AT_SYMLINK_FOLLOW links the open file itself instead of the
        // /proc link that leads to it.
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, staging.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int e = errno;
            // EXDEV means the destination is on another file system, where only a copy can work;
            // other errors are final.
            if (e != EXDEV) throw fileError(e, "Could not save “" + destination.string() + "”");
            copyThenRename(fd_, destination);
        } else if (::rename(staging.c_str(), destination.c_str()) != 0) {
            const int e = errno;
            ::unlink(staging.c_str());
            throw fileError(e, "Could not save “" + destination.string() + "”");
        }
        close();
        path_.clear();
        syncFolder(destination.parent_path());
        return;
    }
    close();
    if (::rename(path_.c_str(), destination.c_str()) == 0) {
        // Marks the file as moved, so the destructor does not unlink the old name.
        path_.clear();
        syncFolder(destination.parent_path());
        return;
    }
    int e = errno;
    try {
        if (e != EXDEV) throw fileError(e, "Could not save “" + destination.string() + "”");
        copyThenRename(path_, destination);
    } catch (...) {
        ::unlink(path_.c_str());  // a failed move leaves nothing behind (a full disk, say)
        path_.clear();
        throw;
    }
    ::unlink(path_.c_str());
    path_.clear();
    syncFolder(destination.parent_path());
}

void StagedFile::writeWhole(const fs::path& destination, std::string_view bytes) {
    fs::path folder = destination.parent_path();
    // Opening an empty path fails, so a destination without a folder needs "." for the unnamed
    // mode to be possible.
    StagedFile staged(folder.empty() ? fs::path(".") : folder, destination);
    staged.write(bytes);
    staged.finish();
    staged.moveTo(destination);
}

std::string StagedFile::randomUUID() {
    unsigned char b[16];
    std::size_t got = 0;
    // getrandom may be interrupted or return fewer bytes than asked for, so the loop goes on until
    // all 16 are filled.
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fileError(errno, "Could not read random bytes");
        got += static_cast<std::size_t>(n);
    }
    // Only the top bits are replaced: 0xa7 becomes 0x47 here, and 0xe5 becomes 0xa5 in b[8], which
    // leaves 122 random bits.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // Holds 32 hex digits, 4 hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace orvane
