/*
 * Opens regular files for reading without getting stuck on pipes or devices, and works out the
 * permission bits for new files. Opening comes first, then a check of the open descriptor, then
 * reading, so readRegularFile relies on openRegularFile for both the descriptor and the starting
 * size. Failures leave as Error in the file-system domain, and FileHandle closes the descriptor on
 * those paths too.
 */
#include "OrvaneBase/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "OrvaneBase/Error.h"

namespace orvane {

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

[[noreturn]] void notRegular(const std::filesystem::path& path, mode_t mode) {
    const std::string kind = kindOf(mode);
    // A folder keeps its own errno value, EISDIR; the other kinds share EINVAL. The prefix test
    // avoids saying "not a regular file" twice.
    throw Error(ErrorDomain::fileSystem, S_ISDIR(mode) ? EISDIR : EINVAL,
                "The file “" + path.string() + "” couldn’t be read: it is " +
                    (kind.rfind("not ", 0) == 0 ? kind : kind + ", not a regular file"));
}

}  // namespace

void FileHandle::reset() {
    // Descriptor 0 is valid, so only negative values mean empty. Storing -1 afterwards makes a
    // second reset, or the destructor, harmless.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FileHandle openRegularFile(const std::filesystem::path& path, std::size_t* size) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before its type could
    // be checked.
    FileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) throw Error::fromErrno(errno, path.string());
    struct stat info {};
    // Asks about the descriptor, not the path, so the file checked is the one read even if the
    // path is replaced meanwhile.
    if (::fstat(file.get(), &info) != 0) throw Error::fromErrno(errno, path.string());
    if (!S_ISREG(info.st_mode)) notRegular(path, info.st_mode);
    // Reads of a regular file never wait on a writer; blocking mode keeps short reads normal.
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    if (size != nullptr) *size = static_cast<std::size_t>(info.st_size);
    return file;
}

std::string readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
    std::size_t size = 0;
    FileHandle file = openRegularFile(path, &size);
    if (size > maxBytes) {
        throw Error(ErrorDomain::fileSystem, EFBIG,
                    "The file “" + path.string() + "” is too large to read (" + std::to_string(size) + " bytes, at most " +
                        std::to_string(maxBytes) + ")");
    }
    std::string text;
    text.reserve(size);
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Error::fromErrno(errno, path.string());
        }
        if (got == 0) break;
        // The size check above used the length at opening; the file may have grown since, so the
        // limit is tested again before each append.
        if (text.size() + static_cast<std::size_t>(got) > maxBytes) {
            throw Error(ErrorDomain::fileSystem, EFBIG,
                        "The file “" + path.string() + "” grew beyond " + std::to_string(maxBytes) + " bytes while being read");
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

mode_t newFileMode() {
    // The kernel reports the umask without changing it; umask(2) alone would have to set it.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The mask is octal text after a tab, which stoul skips: "0022" gives 0666 & ~022 = 0644.
        if (line.rfind("Umask:", 0) == 0) return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    // Fallback when no such line was found: umask returns the old mask only by setting a new one,
    // so the next call must put it back.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace orvane
