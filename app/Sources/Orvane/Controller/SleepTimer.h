#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace orvane {

// "Stop after …": a deadline on wall time, with the music fading out over the last minute
// so it is silent, and paused, at the time the user chose. The controller asks `advance`
// on its status tick what playback should do; nothing here waits or reads a clock of its own.
// A user's pause, a screen lock or sleep leave the deadline alone: after a suspend that
// outlasted it, the next `advance` stops at once. Not persisted.
class SleepTimer {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::chrono::milliseconds defaultFade{60'000};

    enum class Phase { off, running, fading };
    enum class Action { none, beginFade, stop };

    explicit SleepTimer(std::chrono::milliseconds fade = defaultFade) : fade_(fade) {}

    // Stops `duration` from `now` (a duration of zero or less stops at the next advance).
    void start(std::chrono::milliseconds duration, Clock::time_point now);
    void cancel() { phase_ = Phase::off; }

    Phase phase() const { return phase_; }
    bool isActive() const { return phase_ != Phase::off; }
    Clock::time_point deadline() const { return deadline_; }
    std::chrono::milliseconds fadeDuration() const { return fade_; }
    // When the fade begins: one fade before the deadline, never before the start.
    Clock::time_point fadeStart() const { return fadeStart_; }
    // Whole seconds left, rounded up; absent while off.
    std::optional<long long> remainingSeconds(Clock::time_point now) const;

    // Moves the timer to `now`: beginFade once when the fade is due (the output fades over
    // what is left until the deadline), stop once at the deadline (the timer is then off).
    Action advance(Clock::time_point now);

    // "Stops in 12 min" (minutes rounded up); "Fading out" during the fade; empty while off.
    std::string text(Clock::time_point now) const;

private:
    std::chrono::milliseconds fade_;
    Phase phase_ = Phase::off;
    Clock::time_point deadline_{};
    Clock::time_point fadeStart_{};
};

// Minutes for a remaining time in whole seconds, rounded up ("12 min" for 11:01).
long long minutesRoundedUp(long long seconds);

}  // namespace orvane
