/*
 * Finds iCalendar files among the configured sources and gathers their events for a time window.
 * events() turns the sources into one set of paths with filesOf, gets the parsed form of a path
 * from load and asks it for the window. An Error from one file is reported and the remaining files
 * are still read. Two pieces of state last between calls: cache_ holds parsed files under their
 * paths, and reported_ holds the locations whose trouble has been written out, so that a lasting
 * fault is not repeated on every call.
 */
#include "Signals/IcsCalendarStore.h"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "Shell/Error.h"
#include "Shell/Json.h"
#include "Shell/XdgBaseDirectories.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Larger files are not calendars anyone keeps by hand; reading them would stall the tick.
constexpr std::uintmax_t maxFileBytes = 64u << 20;
// vdir collections sit one or two levels below the folder a user names.
constexpr int maxFolderDepth = 3;


// Quotes what glob would read as a wildcard, so a folder named "a[b" becomes "a\[b" and matches
// only itself. This works because globMatches passes no flags, which leaves backslash quoting on.
std::string globEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::vector<fs::path> globMatches(const std::string& pattern) {
    // Zeroed first, because globfree runs below even when glob fails or matches nothing; both
    // cases give an empty list.
    glob_t matches{};
    std::vector<fs::path> out;
    if (glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
        for (std::size_t i = 0; i < matches.gl_pathc; ++i) out.emplace_back(matches.gl_pathv[i]);
    }
    globfree(&matches);
    return out;
}

bool isReadableFile(const fs::path& p) {
    std::error_code ec;
    // The error_code overload makes a missing path count as false instead of throwing.
    return fs::is_regular_file(p, ec) && access(p.c_str(), R_OK) == 0;
}

bool isReadableFolder(const fs::path& p) {
    std::error_code ec;
    // Listing a folder needs read permission, and reaching the files inside needs execute
    // permission.
    return fs::is_directory(p, ec) && access(p.c_str(), R_OK | X_OK) == 0;
}

bool hasIcsExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    // The unsigned char parameter matters: tolower is undefined for negative values, which plain
    // char can give for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".ics";
}

}  // namespace

std::vector<IcsCalendarStore::Source> IcsCalendarStore::defaultSources() {
    const std::optional<fs::path> dataHome = XdgBaseDirectories::current().dataHome();
    if (!dataHome) return {};
    const fs::path& data = *dataHome;
    // Only the data folder's own path is escaped; the "*" added after it must stay a wildcard.
    // Both locations may be missing without a report.
    return {
        {globEscaped((data / "evolution/calendar").string()) + "/*/calendar.ics", true, true},
        {(data / "Orvane/calendars").string(), false, true},
    };
}

std::vector<IcsCalendarStore::Source> IcsCalendarStore::userSources(const std::vector<std::string>& locations) {
    std::vector<Source> out;
    const std::optional<fs::path> home = XdgBaseDirectories::current().home();
    for (const std::string& location : locations) {
        if (location.empty()) continue;
        const bool underHome = location == "~" || location.rfind("~/", 0) == 0;
        if (underHome && !home) continue;  // no home folder to look in
        if (location == "~") {
            out.push_back({home->string()});
        } else if (underHome) {
            // The "~/" is cut off whole, since joining a path that begins with "/" would replace
            // the home folder: "~/cal" becomes "cal" under home. mayBeMissing stays false, so a
            // wrong location is reported.
            out.push_back({(*home / location.substr(2)).string()});
        } else {
            out.push_back({location});
        }
    }
    return out;
}

IcsCalendarStore::IcsCalendarStore(std::vector<Source> sources, Reporter reporter)
    : sources_(std::move(sources)), reporter_(std::move(reporter)) {
    // An empty reporter is replaced here, so reportOnce can call reporter_ without a check.
    if (!reporter_) reporter_ = [](const std::string& line) { std::cerr << line << std::endl; };
}

// Asks nobody for permission: one source that can be read now is enough, and an empty source list
// gives false.
bool IcsCalendarStore::requestAccess() {
    return std::any_of(sources_.begin(), sources_.end(), [](const Source& s) {
        if (s.pattern) {
            auto files = globMatches(s.location);
            return std::any_of(files.begin(), files.end(), isReadableFile);
        }
        return isReadableFile(s.location) || isReadableFolder(s.location);
    });
}

std::vector<CalendarStore::Event> IcsCalendarStore::events(TimePoint start, TimePoint end) {
    // A set, so a path that two sources both yield is read once and its events are not doubled.
    std::set<fs::path> files;
    for (const Source& source : sources_) {
        for (fs::path& f : filesOf(source)) files.insert(std::move(f));
    }
    // Files that no source yields any longer leave the cache, which would otherwise grow with
    // every file renamed or deleted.
    std::erase_if(cache_, [&files](const auto& entry) { return !files.count(entry.first); });

    std::vector<Event> out;
    const std::time_t from = TimePoint::clock::to_time_t(start);
    const std::time_t to = TimePoint::clock::to_time_t(end);
    for (const fs::path& f : files) {
        const IcsCalendarFile* calendar = load(f);
        if (calendar == nullptr) continue;
        try {
            auto found = calendar->events(from, to);
            out.insert(out.end(), found.begin(), found.end());
        } catch (const Error& e) {
            // Over its budget: skipped until the file changes, so no later call pays again.
            reportOnce(f.string(), e.description());
            // The entry keeps its time and size and loses only the calendar, so load finds it
            // current and returns null. The pointer in `calendar` is dead after this.
            cache_[f].calendar.reset();
        }
    }
    return out;
}

std::vector<fs::path> IcsCalendarStore::filesOf(const Source& source) {
    if (source.pattern) return globMatches(source.location);
    const fs::path root = source.location;
    std::error_code ec;
    const fs::file_status status = fs::status(root, ec);
    if (!fs::exists(status)) {
        if (!source.mayBeMissing) reportOnce(source.location, "no such file or folder");
        return {};
    }
    if (!fs::is_directory(status)) return {root};

    std::vector<fs::path> out;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        reportOnce(source.location, ec.message());
        return {};
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Depth counts from 0 for entries directly in the root. With a limit of 3,
        // root/a/b/c/x.ics is still found at depth 3, while a folder at that depth is not entered.
        if (it.depth() >= maxFolderDepth) it.disable_recursion_pending();
        if (hasIcsExtension(it->path()) && it->is_regular_file(ec)) out.push_back(it->path());
    }
    // The folder could be opened, so a later failure there is news again.
    clearReport(source.location);
    return out;
}

// Returns the parsed file, or null when it has none to give. The cache owns the result, which
// lasts until the entry is replaced, reset or erased.
const IcsCalendarFile* IcsCalendarStore::load(const fs::path& file) {
    std::error_code ec;
    // Time and size are taken before the content is read. If the file is written to in between,
    // the stored pair is the older one and the next call reads it again.
    const auto modified = fs::last_write_time(file, ec);
    const auto size = ec ? 0 : fs::file_size(file, ec);
    if (ec) {
        reportOnce(file.string(), ec.message());
        return nullptr;
    }
    auto cached = cache_.find(file);
    if (cached != cache_.end() && cached->second.modified == modified && cached->second.size == size) {
        // May be null: a file that failed before is not tried again until its time or size
        // changes.
        return cached->second.calendar.get();
    }
    CachedFile entry{modified, size, nullptr};
    try {
        // Checked before the read, so the content never reaches memory. A file of exactly 64 MiB
        // passes; one of 100 MiB is reported as "100 MiB".
        if (size > maxFileBytes) throw Error("Calendar", 3, "file too large (" + std::to_string(size >> 20) + " MiB)");
        entry.calendar = std::make_shared<IcsCalendarFile>(json::readFile(file));
        clearReport(file.string());
        if (int dropped = entry.calendar->droppedTimeZones()) {
            reportOnce(file.string(), std::to_string(dropped) +
                                          " time zone(s) whose rules change more often than daily were ignored");
        }
    } catch (const Error& e) {
        reportOnce(file.string(), e.description());
    }
    // Stored after a failure too, with a null calendar, which is what stops the next call from
    // parsing the same bad file.
    return (cache_[file] = std::move(entry)).calendar.get();
}

void IcsCalendarStore::reportOnce(const std::string& location, const std::string& problem) {
    // Keyed by location alone: a second, different problem at the same place stays silent until
    // clearReport has run for it.
    if (reported_.insert(location).second) reporter_("[Orvane] calendar: " + location + ": " + problem);
}

void IcsCalendarStore::clearReport(const std::string& location) { reported_.erase(location); }

}  // namespace orvane
