/*
 * Reduces calendar events to a density from 0 to 1 and to the next start time. requestAccess sets
 * authorized_ only when a store exists and grants access, which is why the two queries test that
 * flag and then use store_ without a null check.
 */
#include "Signals/CalendarSignal.h"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {
constexpr double maxWindowHours = 24.0 * 366;
}  // namespace

CalendarSignal::CalendarSignal(std::unique_ptr<CalendarStore> store) : store_(std::move(store)) {}

void CalendarSignal::requestAccess(const std::function<void(bool granted)>& completion) {
    const bool granted = store_ && store_->requestAccess();
    authorized_ = granted;
    if (completion) completion(granted);
}

std::optional<double> CalendarSignal::density(double withinHours, std::chrono::system_clock::time_point now) {
    if (!authorized_) return std::nullopt;
    // A window beyond a year (or not a number) would only make the expansion crawl.
    const double hours = std::isfinite(withinHours) ? std::clamp(withinHours, 0.0, maxWindowHours) : 0.0;
    // Negative, infinite and NaN windows have become zero hours by now, so the query runs from now
    // to now.
    const auto window = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(hours * 3600.0));
    const auto events = store_->events(now, now + window);
    lastCount_ = std::count_if(events.begin(), events.end(), [](const auto& e) { return !e.allDay; });
    // Three timed events fill the scale: one gives about 0.33, two about 0.67, three or more 1.
    return std::clamp(static_cast<double>(lastCount_) / 3.0, 0.0, 1.0);
}

std::optional<std::chrono::system_clock::time_point> CalendarSignal::firstEventStart(
    std::chrono::system_clock::time_point after, std::chrono::system_clock::time_point until) {
    if (!authorized_ || until <= after) return std::nullopt;
    std::optional<std::chrono::system_clock::time_point> first;
    for (const CalendarStore::Event& event : store_->events(after, until)) {
        // An event already under way at after is skipped, while one starting exactly at until
        // counts.
        if (event.allDay || event.start <= after || event.start > until) continue;
        if (!first || event.start < *first) first = event.start;
    }
    return first;
}

}  // namespace orvane
