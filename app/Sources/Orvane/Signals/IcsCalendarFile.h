#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Signals/CalendarStore.h"

struct icalcomponent_impl;

namespace orvane {

// One parsed iCalendar file, its events grouped into series (a master event with the
// instances that override it), expanded on demand into the events of a window.
class IcsCalendarFile {
public:
    // Throws orvane::Error ("Calendar") when the text holds no complete iCalendar object.
    explicit IcsCalendarFile(const std::string& text);
    ~IcsCalendarFile();
    IcsCalendarFile(const IcsCalendarFile&) = delete;
    IcsCalendarFile& operator=(const IcsCalendarFile&) = delete;

    // Instances that intersect [start, end]: recurrences expanded with their exceptions,
    // cancelled ones left out; all-day instances come flagged.
    std::vector<CalendarStore::Event> events(std::time_t start, std::time_t end) const;

    std::size_t seriesCount() const { return series_.size(); }

private:
    struct Series {
        icalcomponent_impl* master = nullptr;  // absent when only overrides were given
        std::vector<icalcomponent_impl*> overrides;
    };

    void collectEvents(icalcomponent_impl* calendar, std::map<std::string, std::size_t>& byUID);
    void expandSeries(const Series& series, std::time_t start, std::time_t end,
                      std::vector<CalendarStore::Event>& out) const;

    icalcomponent_impl* root_ = nullptr;
    std::vector<Series> series_;
};

}  // namespace orvane
