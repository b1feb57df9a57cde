#pragma once

#include <chrono>
#include <vector>

namespace orvane {

// Where calendar events come from (iCalendar files, or a fake in tests).
class CalendarStore {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    struct Event {
        TimePoint start;
        TimePoint end;
        bool allDay = false;
    };

    virtual ~CalendarStore() = default;
    // Whether events can be read at all.
    virtual bool requestAccess() = 0;
    // Every event of every calendar that intersects [start, end], including one under way.
    virtual std::vector<Event> events(TimePoint start, TimePoint end) = 0;
};

}  // namespace orvane
