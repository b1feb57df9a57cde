/*
 * Keeps the autostart entry that starts Orvane at login; the file itself is the only record of the
 * setting. forCurrentUser works out the folder and the command to store, setEnabled writes or
 * removes the entry, and enabled reads it back on each call. The command passes through two layers
 * of escaping: execCommandLine quotes it as a command, then GLib's key-file writer escapes the
 * result as a value.
 */
#include "Platform/LaunchAtLogin.h"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "Shell/AppRuntime.h"
#include "Shell/Error.h"
#include "Shell/ProgramFiles.h"
#include "Shell/StagedFile.h"
#include "Shell/XdgBaseDirectories.h"

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

constexpr const char* kDomain = "LaunchAtLogin";

}  // namespace

LaunchAtLogin::LaunchAtLogin(fs::path autostartDir, fs::path executable)
    : autostartDir_(std::move(autostartDir)), executable_(std::move(executable)) {}

// An empty path means there is no configuration folder; enabled and setEnabled both test for it.
fs::path LaunchAtLogin::autostartDir(const std::map<std::string, std::string>& environment) {
    const XdgBaseDirectories base(environment, XdgBaseDirectories::userHome(environment, XdgBaseDirectories::accountHome()));
    if (auto config = base.configHome()) return *config / "autostart";
    return {};
}

LaunchAtLogin LaunchAtLogin::forCurrentUser() {
    AppRuntime::Inputs in = AppRuntime::Inputs::current();
    // The entry starts the command a user types, even from the tray program.
    const fs::path running = programFiles::running(fs::path());
    // When the running program can't be determined, the bare name is stored and left to be looked
    // up at login.
    if (running.empty()) return LaunchAtLogin(autostartDir(in.environment), "orvane");
    const fs::path exe = programFiles::commandFor(running);
    const auto path = in.environment.find("PATH");
    const std::string searchPath = path != in.environment.end() ? path->second : std::string();
    auto onPath = [&](const std::string& name) -> std::optional<fs::path> {
        std::size_t start = 0;
        // Walks the entries between colons. For "/usr/bin:/bin" (13 characters) the first ends at
        // 8 and the next starts at 9; find then fails, min turns that into 13, and start becomes
        // 14, which ends the loop. An empty PATH gives one pass with a relative candidate, which
        // is refused below.
        while (start <= searchPath.size()) {
            const std::size_t end = std::min(searchPath.find(':', start), searchPath.size());
            const fs::path candidate = fs::path(searchPath.substr(start, end - start)) / name;
            std::error_code missing;
            if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) {
                // Links are resolved so that commandFor can compare the result with the running
                // program. The first executable match ends the search, as it would in a shell.
                return fs::canonical(candidate, missing);
            }
            start = end + 1;
        }
        return std::nullopt;
    };
    return LaunchAtLogin(autostartDir(in.environment), commandFor(exe, in.resourceDir.has_value(), onPath));
}

fs::path LaunchAtLogin::commandFor(const fs::path& executable, bool installed,
                                   const std::function<std::optional<fs::path>(const std::string&)>& onPath) {
    if (!installed) return executable;
    const std::optional<fs::path> found = onPath("orvane");
    // The bare name is used only if it leads to this same program. If /usr/bin/orvane is running
    // but /usr/local/bin/orvane comes first on the path, the full path is kept, or login would
    // start the other one.
    return found && *found == executable ? fs::path("orvane") : executable;
}

bool LaunchAtLogin::enabled() const {
    if (autostartDir_.empty()) return false;
    KeyFile entry(g_key_file_new(), g_key_file_free);
    // A missing or unreadable entry counts as off.
    if (!g_key_file_load_from_file(entry.get(), entryPath().c_str(), G_KEY_FILE_NONE, nullptr)) return false;
    const gchar* group = G_KEY_FILE_DESKTOP_GROUP;
    // A missing Hidden key reads as FALSE, so only an explicit true turns the entry off.
    if (g_key_file_get_boolean(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr)) return false;
    GError* error = nullptr;
    // FALSE is returned both for "false" and for a missing key; the error tells them apart.
    const bool autostart = g_key_file_get_boolean(entry.get(), group, "X-GNOME-Autostart-enabled", &error);
    if (error != nullptr) {
        g_error_free(error);
        return true;  // absent: enabled
    }
    return autostart;
}

void LaunchAtLogin::setEnabled(bool enabled) {
    if (autostartDir_.empty()) {
        // Without a folder there is no entry to remove, so turning it off succeeds.
        if (!enabled) return;
        throw Error(kDomain, 1, "There is no configuration folder for the autostart entry: set HOME or XDG_CONFIG_HOME");
    }
    std::error_code ec;
    if (!enabled) {
        // Removing a file that isn't there sets no error, so turning it off twice is fine.
        fs::remove(entryPath(), ec);
        if (ec) throw Error(kDomain, 2, "Could not remove " + entryPath().string() + ": " + ec.message());
        return;
    }
    fs::create_directories(autostartDir_, ec);
    if (ec) throw Error(kDomain, 1, "Could not create " + autostartDir_.string() + ": " + ec.message());
    // Written beside the entry and renamed over it, so the session never reads half an entry.
    try {
        // The entry is written anew, not merged, so a Hidden=true left in the old one disappears.
        StagedFile::writeWhole(entryPath(), entryText(executable_));
    } catch (const Error& e) {
        // Rethrown so that callers see this class's domain: code 1 when enabling fails, 2 when
        // disabling does.
        throw Error(kDomain, 1, e.description());
    }
}

std::string LaunchAtLogin::execCommandLine(const fs::path& executable) {
    const std::string path = executable.string();
    const bool plain = path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
                       std::string::npos;
    // A path of only these characters needs no quoting and stays as it is.
    if (plain) return path;
    // A quoted argument escapes ", `, $ and \ with a backslash; "%" would start a field code.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // Doubled to stand for a literal percent sign: /opt/my app/50% becomes "/opt/my app/50%%",
        // quotes included.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + '"';
}

// Gives the value as it stands in the file, after both layers, by setting it in a scratch key file
// and reading it back raw. For /a$b the command is "/a\$b" and the value "/a\\$b". The --hidden
// option isn't part of it.
std::string LaunchAtLogin::execValue(const fs::path& executable) {
    KeyFile entry(g_key_file_new(), g_key_file_free);
    g_key_file_set_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC,
                          execCommandLine(executable).c_str());
    gchar* value = g_key_file_get_value(entry.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    std::string text = value != nullptr ? value : "";
    g_free(value);
    return text;
}

std::string LaunchAtLogin::entryText(const fs::path& executable) {
    // GLib's key-file writer escapes each value as desktop entries require.
    KeyFile entry(g_key_file_new(), g_key_file_free);
    const gchar* group = G_KEY_FILE_DESKTOP_GROUP;
    g_key_file_set_string(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_NAME, "Orvane");
    g_key_file_set_string(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_COMMENT,
                          "Generative ambient music that follows your day");
    // TryExec: a removed Orvane is not started. --hidden: a session without a tray opens no
    // player window at login.
    g_key_file_set_string(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, executable.c_str());
    // Added after the closing quote, so it remains a separate argument.
    g_key_file_set_string(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_EXEC,
                          (execCommandLine(executable) + " --hidden").c_str());
    g_key_file_set_string(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_ICON, "org.orvane.Orvane");
    g_key_file_set_boolean(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    // This is the key enabled() looks for, so a fresh entry reads back as on.
    g_key_file_set_boolean(entry.get(), group, "X-GNOME-Autostart-enabled", TRUE);
    gsize length = 0;
    gchar* data = g_key_file_to_data(entry.get(), &length, nullptr);
    std::string text(data, length);
    g_free(data);
    return text;
}

}  // namespace orvane::platform
