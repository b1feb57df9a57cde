#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvane {

// Places a file of a model hub on this machine (a file:// hub, such as the one the Debian
// package exports into /var/cache/orvane/hub) into a models folder without a second copy of
// its bytes. Any thread; blocks on the file system only.
namespace LocalHubLink {

enum class Method { hardLink, reflink, symbolicLink };

// The local path a file:// URL names, percent-decoded; nothing for any other URL.
std::optional<std::filesystem::path> localPath(const std::string& url);

// Puts `source` at `destination`, sharing its data: a hard link where the file system and the
// kernel's link protection allow it (fs.protected_hardlinks refuses links to another user's
// files), else a reflink (btrfs, XFS), else, when `allowSymbolicLink`, a symbolic link. The
// result is made under a temporary name beside `destination` and renamed over it, so a partial
// entry never has the final name. Nothing when no method applies: the caller copies.
std::optional<Method> place(const std::filesystem::path& source, const std::filesystem::path& destination,
                            bool allowSymbolicLink);

const char* name(Method method);

}  // namespace LocalHubLink

}  // namespace orvane
