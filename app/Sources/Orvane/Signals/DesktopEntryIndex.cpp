#include "Signals/DesktopEntryIndex.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "OrvaneBase/RegularFile.h"
#include "Shell/Error.h"
#include "Shell/XdgBaseDirectories.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Far beyond any real desktop entry; a longer file is not one.
constexpr std::size_t maxEntryBytes = 1 << 20;

std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string unescaped(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            default: out += value[i];
        }
    }
    return out;
}

// The keys of the [Desktop Entry] group that matter here; nullopt for hidden entries.
std::optional<DesktopEntryIndex::Entry> readEntry(const fs::path& file, std::string id) {
    std::istringstream in;
    try {
        in.str(readRegularFile(file, maxEntryBytes));
    } catch (const Error&) {
        return std::nullopt;  // not a regular file, unreadable or absurdly long: not an entry
    }
    DesktopEntryIndex::Entry entry{std::move(id), {}, std::nullopt};
    bool inMainGroup = false;
    bool hidden = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMainGroup = (line == "[Desktop Entry]");
            continue;
        }
        const auto eq = line.find('=');
        if (!inMainGroup || eq == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, eq));
        const std::string value = unescaped(trimmed(line.substr(eq + 1)));
        if (key == "Name") {
            entry.names[""] = value;
        } else if (key.rfind("Name[", 0) == 0 && key.back() == ']') {
            entry.names[key.substr(5, key.size() - 6)] = value;
        } else if (key == "StartupWMClass") {
            entry.startupWMClass = value;
        } else if (key == "Hidden") {
            hidden = (value == "true");
        }
    }
    if (hidden) return std::nullopt;
    return entry;
}

// "de_AT.UTF-8@euro" → de_AT@euro, de_AT, de@euro, de.
std::vector<std::string> localeKeys(const std::string& locale) {
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    std::string lang = locale, country, modifier;
    if (auto at = lang.find('@'); at != std::string::npos) {
        modifier = lang.substr(at + 1);
        lang.erase(at);
    }
    if (auto dot = lang.find('.'); dot != std::string::npos) lang.erase(dot);
    if (auto underscore = lang.find('_'); underscore != std::string::npos) {
        country = lang.substr(underscore + 1);
        lang.erase(underscore);
    }
    std::vector<std::string> keys;
    if (!country.empty() && !modifier.empty()) keys.push_back(lang + "_" + country + "@" + modifier);
    if (!country.empty()) keys.push_back(lang + "_" + country);
    if (!modifier.empty()) keys.push_back(lang + "@" + modifier);
    keys.push_back(lang);
    return keys;
}

}  // namespace

std::vector<fs::path> DesktopEntryIndex::defaultApplicationDirs() {
    std::vector<fs::path> dirs;
    const XdgBaseDirectories base = XdgBaseDirectories::current();
    if (auto dataHome = base.dataHome()) dirs.push_back(*dataHome / "applications");
    for (const fs::path& dir : base.dataDirs()) dirs.push_back(dir / "applications");
    return dirs;
}

std::string DesktopEntryIndex::currentLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "";
}

DesktopEntryIndex::DesktopEntryIndex(std::vector<fs::path> applicationDirs, std::string locale)
    : dirs_(std::move(applicationDirs)), localeKeys_(localeKeys(locale)) {}

const DesktopEntryIndex::Entry* DesktopEntryIndex::find(const std::string& candidate) {
    rebuildIfChanged();
    const std::string wanted = lowerCased(candidate);
    for (const Entry& e : entries_) {
        if (lowerCased(e.id) == wanted) return &e;
    }
    for (const Entry& e : entries_) {
        if (e.startupWMClass && lowerCased(*e.startupWMClass) == wanted) return &e;
    }
    return nullptr;
}

std::optional<std::string> DesktopEntryIndex::localizedName(const Entry& entry) const {
    for (const std::string& key : localeKeys_) {
        if (auto it = entry.names.find(key); it != entry.names.end()) return it->second;
    }
    if (auto it = entry.names.find(""); it != entry.names.end()) return it->second;
    return std::nullopt;
}

std::vector<fs::file_time_type> DesktopEntryIndex::folderTimes() const {
    std::vector<fs::file_time_type> times;
    for (const fs::path& dir : dirs_) {
        std::error_code ec;
        times.push_back(fs::last_write_time(dir, ec));
    }
    return times;
}

void DesktopEntryIndex::rebuildIfChanged() {
    auto times = folderTimes();
    if (built_ && times == builtFrom_) return;
    builtFrom_ = std::move(times);
    built_ = true;
    rebuild();
}

// Earlier folders take precedence: the first entry seen for a file id wins, even a hidden one.
void DesktopEntryIndex::rebuild() {
    entries_.clear();
    std::set<std::string> seen;
    for (const fs::path& dir : dirs_) {
        std::error_code ec;
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::path& p = it->path();
            if (p.extension() != ".desktop") continue;
            std::string id = p.lexically_relative(dir).replace_extension().string();
            std::replace(id.begin(), id.end(), '/', '-');
            if (!seen.insert(id).second) continue;
            if (auto entry = readEntry(p, id)) entries_.push_back(std::move(*entry));
        }
    }
}

}  // namespace orvane

