#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The installed applications' desktop entries (freedesktop "applications" folders), for
// turning a window's class into an application id and a display name.
class DesktopEntryIndex {
public:
    struct Entry {
        std::string id;                                   // file id, e.g. "org.gnome.Nautilus"
        std::map<std::string, std::string> names;         // "" → Name, "de" → Name[de], …
        std::optional<std::string> startupWMClass;
    };

    // $XDG_DATA_HOME/applications first, then each of $XDG_DATA_DIRS.
    static std::vector<std::filesystem::path> defaultApplicationDirs();
    // LC_ALL, else LC_MESSAGES, else LANG ("" when none is set).
    static std::string currentLocale();

    explicit DesktopEntryIndex(std::vector<std::filesystem::path> applicationDirs = defaultApplicationDirs(),
                               std::string locale = currentLocale());

    // The entry whose file id is `candidate` ignoring case, else one whose StartupWMClass is.
    const Entry* find(const std::string& candidate);
    // Name for the locale (lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang), else Name.
    std::optional<std::string> localizedName(const Entry& entry) const;

private:
    void rebuildIfChanged();
    void rebuild();
    std::vector<std::filesystem::file_time_type> folderTimes() const;

    std::vector<std::filesystem::path> dirs_;
    std::vector<std::string> localeKeys_;  // most specific first
    std::vector<Entry> entries_;
    std::vector<std::filesystem::file_time_type> builtFrom_;
    bool built_ = false;
};

}  // namespace orvane
