#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Signals/CalendarStore.h"

namespace orvane {

// How busy the next hours are: timed events in a window from now, three or more = 1.
class CalendarSignal {
public:
    explicit CalendarSignal(std::unique_ptr<CalendarStore> store);

    // Asks the store for access; the completion gets the granted flag.
    void requestAccess(const std::function<void(bool granted)>& completion);
    // Absent until access is granted.
    std::optional<double> density(double withinHours,
                                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    // The earliest start of a timed event that begins in (after, until]; absent without
    // access or without one.
    std::optional<std::chrono::system_clock::time_point> firstEventStart(std::chrono::system_clock::time_point after,
                                                                         std::chrono::system_clock::time_point until);

    bool authorized() const { return authorized_; }
    std::int64_t lastCount() const { return lastCount_; }

private:
    std::unique_ptr<CalendarStore> store_;
    bool authorized_ = false;
    std::int64_t lastCount_ = 0;
};

}  // namespace orvane
