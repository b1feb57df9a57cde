#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Signals/CalendarStore.h"
#include "Signals/IcsCalendarFile.h"

namespace orvane {

// Calendar events from iCalendar files and folders of them. Each file is parsed once and
// read again only when it changes on disk. A source that fails is reported once on
// standard error and skipped.
class IcsCalendarStore : public CalendarStore {
public:
    struct Source {
        std::string location;       // a file, a folder, or (pattern) a glob(7) pattern
        bool pattern = false;
        bool mayBeMissing = false;  // a default location that need not exist
    };
    using Reporter = std::function<void(const std::string& line)>;

    // Evolution's local calendars and $XDG_DATA_HOME/Orvane/calendars/.
    static std::vector<Source> defaultSources();
    // Files and folders the user named; a leading "~/" is the home folder.
    static std::vector<Source> userSources(const std::vector<std::string>& locations);

    explicit IcsCalendarStore(std::vector<Source> sources, Reporter reporter = {});

    bool requestAccess() override;
    std::vector<Event> events(TimePoint start, TimePoint end) override;

    const std::vector<Source>& sources() const { return sources_; }

private:
    struct CachedFile {
        std::filesystem::file_time_type modified;
        std::uintmax_t size = 0;
        std::shared_ptr<IcsCalendarFile> calendar;  // null when the file could not be read
    };

    std::vector<std::filesystem::path> filesOf(const Source& source);
    const IcsCalendarFile* load(const std::filesystem::path& file);
    void reportOnce(const std::string& location, const std::string& problem);
    void clearReport(const std::string& location);

    std::vector<Source> sources_;
    Reporter reporter_;
    std::map<std::filesystem::path, CachedFile> cache_;
    std::set<std::string> reported_;
};

}  // namespace orvane
