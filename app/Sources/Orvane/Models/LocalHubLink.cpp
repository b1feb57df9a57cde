/*
 * Makes a file already on this machine appear under a second path without copying its bytes. A
 * caller turns a file URL into a path with localPath and hands it to place, which tries one kind
 * of link after another and stops at the first that works. Each kind builds its entry under a
 * random sibling name and leaves the last step to renameInto.
 */
#include "Models/LocalHubLink.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include <curl/curl.h>

#include "Shell/StagedFile.h"

namespace orvane::LocalHubLink {

namespace fs = std::filesystem;

namespace {

fs::path temporaryBeside(const fs::path& destination) {
    // Staying in the destination's own folder keeps both names on one file system, which rename
    // needs: it cannot move an entry across file systems.
    return destination.parent_path() / ("orvane-link-" + StagedFile::randomUUID() + ".tmp");
}

bool renameInto(const fs::path& temporary, const fs::path& destination) {
    if (std::rename(temporary.c_str(), destination.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

bool hardLink(const fs::path& source, const fs::path& destination) {
    const fs::path temporary = temporaryBeside(destination);
    return ::link(source.c_str(), temporary.c_str()) == 0 && renameInto(temporary, destination);
}

bool reflink(const fs::path& source, const fs::path& destination) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return false;
    const fs::path temporary = temporaryBeside(destination);
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    // The data is synced before renameInto runs, so the final name is not given to a clone whose
    // bytes may still be unwritten.
    bool cloned = out >= 0 && ::ioctl(out, FICLONE, in) == 0 && ::fsync(out) == 0;
    // The close comes first in the condition so that it also runs when cloning has failed, and an
    // error it reports still discards the clone.
    if (out >= 0) cloned = ::close(out) == 0 && cloned;
    ::close(in);
    if (!cloned) {
        if (out >= 0) ::unlink(temporary.c_str());
        return false;
    }
    return renameInto(temporary, destination);
}

bool symbolicLink(const fs::path& source, const fs::path& destination) {
    const fs::path temporary = temporaryBeside(destination);
    // A relative link target would be resolved from the link's folder, not from the working
    // directory, hence the absolute path.
    return ::symlink(fs::absolute(source).c_str(), temporary.c_str()) == 0 && renameInto(temporary, destination);
}

}  // namespace

std::optional<fs::path> localPath(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
    const bool isFile = std::string(scheme) == "file";
    curl_free(scheme);
    char* path = nullptr;
    if (!isFile || curl_url_get(handle.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) != CURLUE_OK) return std::nullopt;
    fs::path result(path);
    curl_free(path);
    return result;
}

std::optional<Method> place(const fs::path& source, const fs::path& destination, bool allowSymbolicLink) {
    if (hardLink(source, destination)) return Method::hardLink;
    if (reflink(source, destination)) return Method::reflink;
    if (allowSymbolicLink && symbolicLink(source, destination)) return Method::symbolicLink;
    return std::nullopt;
}

const char* name(Method method) {
    switch (method) {
    case Method::hardLink: return "hard link";
    case Method::reflink: return "reflink";
    case Method::symbolicLink: return "symbolic link";
    }
    return "link";
}

}  // namespace orvane::LocalHubLink
