/*
 * Resolves base folders from an environment map and a home folder that are both fixed at
 * construction, so later changes to the process environment are not seen. current gathers the two
 * from the running process. Paths from either source pass through the same absolute-path filter,
 * and a value that fails it falls through to the next choice.
 */
#include "Shell/XdgBaseDirectories.h"

#include <pwd.h>
#include <unistd.h>

#include <sstream>
#include <utility>

extern char** environ;

namespace orvane {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute(const std::string& value) {
    if (value.empty() || !fs::path(value).is_absolute()) return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> variable(const XdgBaseDirectories::Environment& environment, const char* name) {
    auto it = environment.find(name);
    return it == environment.end() ? std::nullopt : absolute(it->second);
}

}  // namespace

XdgBaseDirectories::XdgBaseDirectories(Environment environment, std::optional<fs::path> home)
    : environment_(std::move(environment)), home_(std::move(home)) {}

XdgBaseDirectories XdgBaseDirectories::current() {
    Environment environment = processEnvironment();
    // Has to come before the next line, which moves environment away.
    std::optional<fs::path> home = userHome(environment, accountHome());
    return XdgBaseDirectories(std::move(environment), std::move(home));
}

std::optional<fs::path> XdgBaseDirectories::userHome(const Environment& environment,
                                                     const std::optional<fs::path>& accountHome) {
    if (auto home = variable(environment, "HOME")) return home;
    return accountHome ? absolute(accountHome->string()) : std::nullopt;
}

std::optional<fs::path> XdgBaseDirectories::accountHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size; 16 KiB is used then.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16'384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is reported as success with a null result, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
    if (found->pw_dir == nullptr) return std::nullopt;
    // pw_dir points into buffer, so it is copied into a path before the buffer goes away.
    return absolute(found->pw_dir);
}

XdgBaseDirectories::Environment XdgBaseDirectories::processEnvironment() {
    Environment environment;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string entry(*e);
        // Splits at the first "=", so A=b=c gives A the value b=c. Entries without one are
        // skipped.
        if (auto eq = entry.find('='); eq != std::string::npos) environment[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return environment;
}

std::optional<fs::path> XdgBaseDirectories::baseFolder(const char* name, const char* underHome) const {
    if (auto set = variable(environment_, name)) return set;
    // With the home /home/u and no usable XDG_CACHE_HOME, cacheHome gives /home/u/.cache.
    if (home_) return *home_ / underHome;
    return std::nullopt;
}

std::optional<fs::path> XdgBaseDirectories::dataHome() const { return baseFolder("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> XdgBaseDirectories::configHome() const { return baseFolder("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> XdgBaseDirectories::cacheHome() const { return baseFolder("XDG_CACHE_HOME", ".cache"); }

std::vector<fs::path> XdgBaseDirectories::dataDirs() const {
    std::vector<fs::path> dirs;
    if (auto it = environment_.find("XDG_DATA_DIRS"); it != environment_.end()) {
        std::stringstream list(it->second);
        std::string entry;
        while (std::getline(list, entry, ':')) {
            // From "/opt/share::data:/usr/share" this keeps /opt/share and /usr/share, dropping
            // the empty and the relative entry.
            if (auto dir = absolute(entry)) dirs.push_back(*dir);
        }
    }
    if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
    return dirs;
}

}  // namespace orvane
