#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The user's base folders by the XDG base directory rules. $XDG_DATA_HOME, $XDG_CONFIG_HOME
// and $XDG_CACHE_HOME count only when they hold an absolute path (unset, empty or relative
// values are ignored); otherwise the folder is ~/.local/share, ~/.config or ~/.cache. The
// home is $HOME when absolute, else the account's home from the password database. Without
// a home a base folder that needs one is absent: never "/" or a shared folder such as /tmp.
class XdgBaseDirectories {
public:
    using Environment = std::map<std::string, std::string>;

    // `home` is the home already decided (see userHome).
    XdgBaseDirectories(Environment environment, std::optional<std::filesystem::path> home);
    // This process's environment and account.
    static XdgBaseDirectories current();

    // $HOME when it is an absolute path, else `accountHome` when that is.
    static std::optional<std::filesystem::path> userHome(const Environment& environment,
                                                         const std::optional<std::filesystem::path>& accountHome);
    // This user's home in the password database.
    static std::optional<std::filesystem::path> accountHome();
    static Environment processEnvironment();

    const std::optional<std::filesystem::path>& home() const { return home_; }
    std::optional<std::filesystem::path> dataHome() const;
    std::optional<std::filesystem::path> configHome() const;
    std::optional<std::filesystem::path> cacheHome() const;
    // The absolute entries of $XDG_DATA_DIRS in order; /usr/local/share and /usr/share when
    // it holds none.
    std::vector<std::filesystem::path> dataDirs() const;

private:
    std::optional<std::filesystem::path> baseFolder(const char* variable, const char* underHome) const;

    Environment environment_;
    std::optional<std::filesystem::path> home_;
};

}  // namespace orvane
