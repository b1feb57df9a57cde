#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace orvane::platform {

// The "Launch at Login" switch: an XDG autostart entry, `org.orvane.Orvane.desktop` in the
// user's autostart folder, that starts this executable when the session starts. Plain file
// work; call it from one thread at a time.
class LaunchAtLogin {
public:
    static constexpr const char* entryFileName = "org.orvane.Orvane.desktop";

    LaunchAtLogin(std::filesystem::path autostartDir, std::filesystem::path executable);

    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) and `commandFor` the running
    // executable.
    static LaunchAtLogin forCurrentUser();
    // What the entry starts: the command name "orvane" when `executable` is installed and is
    // the program the PATH finds under that name (`onPath`), so an upgrade or a move of the
    // prefix keeps working; else `executable` by its path (a build folder, another prefix).
    static std::filesystem::path commandFor(
        const std::filesystem::path& executable, bool installed,
        const std::function<std::optional<std::filesystem::path>(const std::string&)>& onPath);
    // Empty for a user without a home folder or $XDG_CONFIG_HOME: never enabled, and
    // enabling fails with the reason.
    static std::filesystem::path autostartDir(const std::map<std::string, std::string>& environment);

    std::filesystem::path entryPath() const { return autostartDir_ / entryFileName; }

    // Whether the session will start Orvane: the entry exists and is not switched off with
    // "Hidden=true" or "X-GNOME-Autostart-enabled=false" (desktops' own settings write those).
    bool enabled() const;
    // Writes the entry (replacing any, atomically) or removes it. Throws orvane::Error
    // (domain "LaunchAtLogin") when the folder or the file cannot be written.
    void setEnabled(bool enabled);

    // The entry's text for `executable`: TryExec names it, so a removed Orvane is not started;
    // Exec runs it quoted as desktop entries require, with --hidden, so a session without a
    // tray does not open the player window at login.
    static std::string entryText(const std::filesystem::path& executable);
    // Exec's value as the file holds it, and the command line it stands for (quoted for a
    // path with spaces or special characters).
    static std::string execValue(const std::filesystem::path& executable);
    static std::string execCommandLine(const std::filesystem::path& executable);

private:
    std::filesystem::path autostartDir_;
    std::filesystem::path executable_;
};

}  // namespace orvane::platform
