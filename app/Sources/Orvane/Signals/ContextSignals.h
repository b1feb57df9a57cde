#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Signals/AppActivitySmoother.h"
#include "Signals/AppBuckets.h"
#include "Signals/CalendarSignal.h"
#include "Signals/CalendarStore.h"
#include "Signals/FrontmostApplicationSource.h"
#include "Signals/MoodVector.h"
#include "Signals/SignalSource.h"
#include "Signals/SystemPresenceMonitor.h"
#include "Signals/TimeOfDaySignal.h"

namespace orvane {

// The live context as one object: the frontmost application and its smoothed activity
// buckets, the calendar, presence and the time of day, sampled together into a mood vector.
// The platform sources come in from outside (the desktop's, or fakes).
//
// Threads: one owner thread for everything. The owner's event loop watches the descriptor
// of each of `eventSources()` that has one (calling `dispatchEvents`) and calls `poll()`
// about once a second.
class ContextSignals {
public:
    using Clock = std::chrono::system_clock;

    struct Sample {
        Clock::time_point at;
        std::optional<FrontmostApplicationSource::Application> application;
        AppActivitySmoother::Snapshot activity;
        std::optional<double> calendarDensity;  // absent without calendar access
        TimeOfDaySignal::Contribution timeOfDay;
        MoodVector vector;
    };

    static constexpr double calendarWindowHours = 3.0;

    // `frontmost` and `presence` may be null: that signal is then absent (no application in
    // front, never away).
    ContextSignals(AppBuckets buckets, double activityTauSeconds, std::unique_ptr<FrontmostApplicationSource> frontmost,
                   std::unique_ptr<CalendarStore> calendar, std::unique_ptr<SystemPresenceMonitor> presence,
                   std::function<Clock::time_point()> now = Clock::now);
    ~ContextSignals();
    ContextSignals(const ContextSignals&) = delete;
    ContextSignals& operator=(const ContextSignals&) = delete;

    // Asks the calendar for access; `completion` (may be empty) gets the granted flag.
    void requestCalendarAccess(const std::function<void(bool granted)>& completion);
    // Follows activations and presence until `stop`. `onAway` gets each change of the away
    // state; `onActivation` (may be empty) each change of the frontmost application.
    void start(SystemPresenceMonitor::AwayHandler onAway, std::function<void()> onActivation = {});
    void stop();

    // Calls `ready` once presence has read the state at start (at once without presence).
    void whenPresenceKnown(std::function<void()> ready);

    // Every source the event loop drives.
    std::vector<SignalSource*> eventSources();
    void poll();

    Sample sample();

    bool isAway() const { return presence_ && presence_->isAway(); }
    const SystemPresenceMonitor* presence() const { return presence_.get(); }
    const CalendarSignal& calendar() const { return calendar_; }
    CalendarSignal& calendar() { return calendar_; }
    const AppActivitySmoother& activity() const { return smoother_; }

private:
    // Stands in for a missing frontmost source: nothing is ever in front.
    class NoFrontmostApplication;

    std::unique_ptr<FrontmostApplicationSource> frontmost_;
    std::function<Clock::time_point()> now_;
    AppActivitySmoother smoother_;
    CalendarSignal calendar_;
    std::unique_ptr<SystemPresenceMonitor> presence_;
    std::optional<FrontmostApplicationSource::ObserverID> activationObserver_;
};

}  // namespace orvane
