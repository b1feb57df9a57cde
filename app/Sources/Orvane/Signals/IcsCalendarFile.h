#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Signals/CalendarStore.h"

struct icalcomponent_impl;

namespace orvane {

struct IcsWorkBudget;

// One parsed iCalendar file, its events grouped into series (a master event with the
// instances that override it), expanded on demand into the events of a window.
class IcsCalendarFile {
public:
    // Steps of recurrence expansion one call may take (about a quarter of a second).
    static constexpr std::size_t defaultWorkLimit = 250'000;

    // Throws orvane::Error ("Calendar") when the text holds no complete iCalendar object or
    // a content line longer than 1 MiB. Time zones whose rules change more often than daily
    // are dropped (see droppedTimeZones).
    explicit IcsCalendarFile(const std::string& text);
    ~IcsCalendarFile();
    IcsCalendarFile(const IcsCalendarFile&) = delete;
    IcsCalendarFile& operator=(const IcsCalendarFile&) = delete;

    // Instances that intersect [start, end]: recurrences expanded with their exceptions,
    // cancelled ones left out; all-day instances come flagged. Every rule is fast-forwarded
    // to the window; expansion that needs more than `workLimit` steps throws orvane::Error
    // ("Calendar").
    std::vector<CalendarStore::Event> events(std::time_t start, std::time_t end,
                                             std::size_t workLimit = defaultWorkLimit) const;

    std::size_t seriesCount() const { return series_.size(); }
    int droppedTimeZones() const { return droppedTimeZones_; }

private:
    struct Series {
        icalcomponent_impl* master = nullptr;  // absent when only overrides were given
        std::vector<icalcomponent_impl*> overrides;
    };

    void collectEvents(icalcomponent_impl* calendar, std::map<std::string, std::size_t>& byUID);
    static void addOverride(Series& series, icalcomponent_impl* override);
    void expandSeries(const Series& series, std::time_t start, std::time_t end, std::vector<CalendarStore::Event>& out,
                      IcsWorkBudget& budget) const;

    icalcomponent_impl* root_ = nullptr;
    std::vector<Series> series_;
    int droppedTimeZones_ = 0;
};

}  // namespace orvane
