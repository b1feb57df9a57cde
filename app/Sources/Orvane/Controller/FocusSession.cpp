/*
 * Turns wall-clock times passed in by the caller into the phases off, focus and rest. A start sets
 * the phase and its deadline; repeated calls to advance compare the time with that deadline, move
 * to the next phase and report the change as one event. The current phase then decides how far
 * steer bends the mood vector and what text says. The daily count is kept with the local day it
 * belongs to, so it lapses at midnight without a timer.
 */
#include "Controller/FocusSession.h"

#include <algorithm>
#include <ctime>

#include "Controller/SleepTimer.h"

namespace orvane {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

namespace {

// With value 0.5, target 0.95 and amount 0.7 the result is 0.815.
double lean(double value, double target, double amount) { return value + amount * (target - value); }

}  // namespace

void FocusSession::start(milliseconds length, Clock::time_point now) {
    phase_ = Phase::focus;
    phaseStart_ = now;
    // A negative length counts as zero, so the next advance completes the session.
    deadline_ = now + std::max(length, milliseconds(0));
}

std::optional<long long> FocusSession::remainingSeconds(Clock::time_point now) const {
    if (phase_ == Phase::off) return std::nullopt;
    const long long ms = std::max<long long>(0, duration_cast<milliseconds>(deadline_ - now).count());
    // Rounds up: 1 ms left shows as 1 second, and 0 only at the deadline.
    return (ms + 999) / 1000;
}

FocusSession::Event FocusSession::advance(Clock::time_point now, std::optional<Clock::time_point> meetingStart) {
    switch (phase_) {
    case Phase::off:
        return Event::none;
    case Phase::focus:
        // A meeting that begins before the session's own end ends it there.
        if (meetingStart && *meetingStart > phaseStart_ && *meetingStart < deadline_ && now >= *meetingStart) {
            phase_ = Phase::off;
            return Event::interrupted;
        }
        if (now < deadline_) return Event::none;
        // Counted at the deadline, not at a late tick, so a session that ended before midnight
        // belongs to that day.
        countCompleted(deadline_);
        phase_ = Phase::rest;
        phaseStart_ = deadline_;
        // The count already includes this session, so the fourth of the day earns the long break.
        // The break also runs from the deadline: a tick 7 minutes late finds a 5-minute break
        // already over.
        deadline_ += completedToday(phaseStart_) % sessionsPerLongBreak == 0 ? longBreak : shortBreak;
        // A suspend that outlasted the break as well: the break is over too, quietly.
        if (now >= deadline_) phase_ = Phase::off;
        return Event::completed;
    case Phase::rest:
        if (now < deadline_) return Event::none;
        phase_ = Phase::off;
        return Event::breakEnded;
    }
    return Event::none;
}

MoodVector FocusSession::steer(const MoodVector& context) const {
    MoodVector v = context;
    if (phase_ == Phase::focus) {
        v.focus = lean(context.focus, 0.95, focusLean);
        v.energy = lean(context.energy, 0.3, focusLean);
    } else if (phase_ == Phase::rest) {
        v.focus = lean(context.focus, 0.2, calmLean);
        v.energy = lean(context.energy, 0.15, calmLean);
        v.warmth = lean(context.warmth, 0.7, calmLean);
    }
    return v;
}

void FocusSession::countCompleted(Clock::time_point at) {
    const long long day = localDay(at);
    if (day != countDay_) {
        count_ = 0;
        countDay_ = day;
    }
    ++count_;
}

int FocusSession::completedToday(Clock::time_point now) const { return localDay(now) == countDay_ ? count_ : 0; }

void FocusSession::restoreCount(int count, long long day) {
    count_ = std::max(0, count);
    countDay_ = day;
}

std::string FocusSession::text(Clock::time_point now) const {
    if (phase_ == Phase::off) return {};
    // Never below one minute, even at the deadline.
    const long long minutes = std::max(1LL, minutesRoundedUp(*remainingSeconds(now)));
    return std::string(phase_ == Phase::focus ? "Focus" : "Break") + " \u00b7 " + std::to_string(minutes) + " min left";
}

long long FocusSession::localDay(Clock::time_point at) {
    const std::time_t t = Clock::to_time_t(at);
    std::tm local{};
    localtime_r(&t, &local);
    const std::chrono::year_month_day date{std::chrono::year(local.tm_year + 1900),
                                           std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                           std::chrono::day(static_cast<unsigned>(local.tm_mday))};
    // The local date is counted as if it were UTC, so the number changes at local midnight.
    return std::chrono::sys_days(date).time_since_epoch().count();
}

}  // namespace orvane
