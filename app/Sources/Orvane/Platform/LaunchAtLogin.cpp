#include "Platform/LaunchAtLogin.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "Shell/AppRuntime.h"
#include "Shell/Error.h"

namespace orvane::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDomain = "LaunchAtLogin";

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

LaunchAtLogin::LaunchAtLogin(fs::path autostartDir, fs::path executable)
    : autostartDir_(std::move(autostartDir)), executable_(std::move(executable)) {}

fs::path LaunchAtLogin::autostartDir(const std::map<std::string, std::string>& environment) {
    auto config = environment.find("XDG_CONFIG_HOME");
    if (config != environment.end() && !config->second.empty() && fs::path(config->second).is_absolute()) {
        return fs::path(config->second) / "autostart";
    }
    auto home = environment.find("HOME");
    return fs::path(home != environment.end() && !home->second.empty() ? home->second : "/") / ".config/autostart";
}

LaunchAtLogin LaunchAtLogin::forCurrentUser() {
    AppRuntime::Inputs in = AppRuntime::Inputs::current();
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return LaunchAtLogin(autostartDir(in.environment), ec ? fs::path("orvane") : exe);
}

bool LaunchAtLogin::enabled() const {
    std::ifstream in(entryPath());
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string entry = trimmed(line);
        if (entry == "Hidden=true" || entry == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

void LaunchAtLogin::setEnabled(bool enabled) {
    std::error_code ec;
    if (!enabled) {
        fs::remove(entryPath(), ec);
        if (ec) throw Error(kDomain, 2, "Could not remove " + entryPath().string() + ": " + ec.message());
        return;
    }
    fs::create_directories(autostartDir_, ec);
    if (ec) throw Error(kDomain, 1, "Could not create " + autostartDir_.string() + ": " + ec.message());
    // Written beside the entry and renamed over it, so the session never reads half an entry.
    const fs::path partial = autostartDir_ / ("." + std::string(entryFileName) + "." + std::to_string(::getpid()));
    {
        std::ofstream out(partial, std::ios::trunc);
        out << entryText(executable_);
        out.close();
        if (!out) {
            fs::remove(partial, ec);
            throw Error(kDomain, 1, "Could not write " + partial.string());
        }
    }
    fs::rename(partial, entryPath(), ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw Error(kDomain, 1, "Could not write " + entryPath().string() + ": " + ec.message());
    }
}

std::string LaunchAtLogin::execValue(const fs::path& executable) {
    const std::string path = executable.string();
    const bool plain = path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
                       std::string::npos;
    if (plain) return path;
    // A quoted argument escapes ", `, $ and \ with a backslash; the value as a whole then
    // escapes every backslash once more.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';  // a field code otherwise
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

std::string LaunchAtLogin::entryText(const fs::path& executable) {
    std::ostringstream out;
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvane\n"
           "Comment=Generative ambient music that follows your day\n"
           "Exec="
        << execValue(executable)
        << "\n"
           "Icon=org.orvane.Orvane\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
    return out.str();
}

}  // namespace orvane::desktop
