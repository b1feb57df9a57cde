/*
 * Holds a deadline and a fade start, and turns the times passed to it into at most one action per
 * call. Starting sets both points; advancing steps the phase from running through fading to off.
 * The remaining time and the text are worked out from the deadline on request and change nothing.
 */
#include "Controller/SleepTimer.h"

#include <algorithm>

namespace orvane {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

long long minutesRoundedUp(long long seconds) { return seconds <= 0 ? 0 : (seconds + 59) / 60; }

void SleepTimer::start(milliseconds duration, Clock::time_point now) {
    const milliseconds length = std::max(duration, milliseconds(0));
    deadline_ = now + length;
    // The fade is capped at the timer's length: with a 60 s fade, 90 s starts fading after 30 s,
    // and 20 s at once.
    fadeStart_ = now + (length - std::min(fade_, length));
    phase_ = Phase::running;
}

std::optional<long long> SleepTimer::remainingSeconds(Clock::time_point now) const {
    if (phase_ == Phase::off) return std::nullopt;
    const long long ms = std::max<long long>(0, duration_cast<milliseconds>(deadline_ - now).count());
    return (ms + 999) / 1000;
}

SleepTimer::Action SleepTimer::advance(Clock::time_point now) {
    if (phase_ == Phase::off) return Action::none;
    // The deadline is tested first, so a late call stops without a fade.
    if (now >= deadline_) {
        phase_ = Phase::off;
        return Action::stop;
    }
    if (phase_ == Phase::running && now >= fadeStart_) {
        phase_ = Phase::fading;
        return Action::beginFade;
    }
    return Action::none;
}

std::string SleepTimer::text(Clock::time_point now) const {
    if (phase_ == Phase::off) return {};
    if (phase_ == Phase::fading) return "Fading out";
    return "Stops in " + std::to_string(std::max(1LL, minutesRoundedUp(*remainingSeconds(now)))) + " min";
}

}  // namespace orvane
