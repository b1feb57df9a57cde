#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace orvane::desktop {

// The "Launch at Login" switch: an XDG autostart entry, `org.orvane.Orvane.desktop` in the
// user's autostart folder, that starts this executable when the session starts. Plain file
// work; call it from one thread at a time.
class LaunchAtLogin {
public:
    static constexpr const char* entryFileName = "org.orvane.Orvane.desktop";

    LaunchAtLogin(std::filesystem::path autostartDir, std::filesystem::path executable);

    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) and the running executable.
    static LaunchAtLogin forCurrentUser();
    static std::filesystem::path autostartDir(const std::map<std::string, std::string>& environment);

    std::filesystem::path entryPath() const { return autostartDir_ / entryFileName; }

    // Whether the session will start Orvane: the entry exists and is not switched off with
    // "Hidden=true" or "X-GNOME-Autostart-enabled=false" (desktops' own settings write those).
    bool enabled() const;
    // Writes the entry (replacing any, atomically) or removes it. Throws orvane::Error
    // (domain "LaunchAtLogin") when the folder or the file cannot be written.
    void setEnabled(bool enabled);

    // The entry's text for `executable`, its Exec line quoted as desktop entries require.
    static std::string entryText(const std::filesystem::path& executable);
    static std::string execValue(const std::filesystem::path& executable);

private:
    std::filesystem::path autostartDir_;
    std::filesystem::path executable_;
};

}  // namespace orvane::desktop
