/*
 * Scans application folders for .desktop files and keeps one record per file id in memory. The
 * constructor only stores the folders and the locale's lookup keys; the first find does the scan.
 * Each later find compares the folders' modification times with those of the last scan and rescans
 * when they differ. The returned pointer refers into entries_, so it is valid only until a later
 * find rescans or the index is destroyed; localizedName must be given the entry before then.
 */
#include "Signals/DesktopEntryIndex.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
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
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A GLib string, freed with the object.
struct OwnedGLibText {
    gchar* text = nullptr;
    ~OwnedGLibText() { g_free(text); }
};

// The keys of the [Desktop Entry] group that matter here, read by GLib's key-file parser
// (escapes, locales, comments as the desktop reads them); nullopt for hidden entries and for
// files that are not key files.
std::optional<DesktopEntryIndex::Entry> readEntry(const fs::path& file, std::string id) {
    std::string text;
    try {
        text = readRegularFile(file, maxEntryBytes);
    } catch (const Error&) {
        return std::nullopt;  // not a regular file, unreadable or absurdly long: not an entry
    }
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), g_key_file_free);
    // KEEP_TRANSLATIONS makes GLib load every Name[...] key; without it only those for the
    // process's own language would survive, and the index may be built for another locale.
    if (!g_key_file_load_from_data(keys.get(), text.data(), text.size(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr)) {
        return std::nullopt;
    }
    const gchar* group = G_KEY_FILE_DESKTOP_GROUP;
    if (!g_key_file_has_group(keys.get(), group)) return std::nullopt;
    // A missing Hidden key reads as false, so the entry is kept.
    if (g_key_file_get_boolean(keys.get(), group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr)) return std::nullopt;
    DesktopEntryIndex::Entry entry{std::move(id), {}, std::nullopt};
    gsize count = 0;
    gchar** names = g_key_file_get_keys(keys.get(), group, &count, nullptr);
    for (gsize i = 0; i < count; ++i) {
        const std::string key = names[i];
        const bool localized = key.rfind("Name[", 0) == 0 && key.back() == ']';
        if (key != G_KEY_FILE_DESKTOP_KEY_NAME && !localized && key != G_KEY_FILE_DESKTOP_KEY_STARTUP_WM_CLASS) continue;
        OwnedGLibText value{g_key_file_get_string(keys.get(), group, names[i], nullptr)};
        // A value GLib cannot decode costs only that key, not the whole entry.
        if (value.text == nullptr) continue;
        if (key == G_KEY_FILE_DESKTOP_KEY_STARTUP_WM_CLASS) {
            entry.startupWMClass = value.text;
        } else {
            // "Name[de]" has 8 characters, so substr(5, 2) gives "de". Plain Name is stored under
            // the empty key, which localizedName falls back to.
            entry.names[localized ? key.substr(5, key.size() - 6) : ""] = value.text;
        }
    }
    g_strfreev(names);
    return entry;
}

// "de_AT.UTF-8@euro" → de_AT@euro, de_AT, de@euro, de.
std::vector<std::string> localeKeys(const std::string& locale) {
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    std::string lang = locale, country, modifier;
    // The modifier comes off first because it stands last: cutting at the dot first would lose it
    // too. "de_AT.UTF-8@euro" becomes "de_AT.UTF-8", then "de_AT", then "de" with country "AT".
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
    // The user's folder goes first so that its entries override system ones with the same id in
    // rebuild.
    if (auto dataHome = base.dataHome()) dirs.push_back(*dataHome / "applications");
    for (const fs::path& dir : base.dataDirs()) dirs.push_back(dir / "applications");
    return dirs;
}

std::string DesktopEntryIndex::currentLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable set to an empty string counts as unset and the next one is tried.
        if (value && *value) return value;
    }
    return "";
}

DesktopEntryIndex::DesktopEntryIndex(std::vector<fs::path> applicationDirs, std::string locale)
    : dirs_(std::move(applicationDirs)), localeKeys_(localeKeys(locale)) {}

// Two full passes, so an id match in any folder beats a StartupWMClass match in an earlier one.
// Within a pass the earlier folder wins.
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
        // On error, as for a missing folder, this yields the minimum time instead of throwing. The
        // list keeps one slot per folder, and a folder created later shows up as a change.
        times.push_back(fs::last_write_time(dir, ec));
    }
    return times;
}

void DesktopEntryIndex::rebuildIfChanged() {
    // Times are taken before the scan, so a folder modified while it is being read can still
    // differ at the next call and trigger another scan.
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
        // An error ends the walk of this folder only; the entries found so far stay and the next
        // folder is still read.
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::path& p = it->path();
            if (p.extension() != ".desktop") continue;
            // The path below the folder forms the id: "kde/foo.desktop" becomes "kde/foo", then
            // "kde-foo".
            std::string id = p.lexically_relative(dir).replace_extension().string();
            std::replace(id.begin(), id.end(), '/', '-');
            // The id is recorded before the file is read, so an entry that readEntry rejects still
            // masks its namesakes in later folders.
            if (!seen.insert(id).second) continue;
            if (auto entry = readEntry(p, id)) entries_.push_back(std::move(*entry));
        }
    }
}

}  // namespace orvane

