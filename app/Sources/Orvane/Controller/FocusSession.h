#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "Signals/MoodVector.h"

namespace orvane {

// A focus session and the break after it, on wall time. During the session the mood vector
// leans toward focus, during the break toward calm; in both the context signals still
// speak (the lean is a blend, not a replacement). The controller asks `advance` on its
// status tick; nothing here waits or reads a clock of its own. The count of sessions
// completed today lives here with its local day and is persisted by the controller.
//
// The lean, with l the blend factor and the context's value v: v + l × (target − v).
//   session (l = 0.7): focus → 0.95, energy → 0.3; warmth and density are the context's.
//   break   (l = 0.6): focus → 0.2, energy → 0.15, warmth → 0.7; density is the context's.
// On the stations' rules (a focus anchor reads focus up and energy down) that puts the
// focus anchors first during a session, within their hour gates.
class FocusSession {
public:
    using Clock = std::chrono::system_clock;

    static constexpr std::chrono::minutes shortBreak{5};
    static constexpr std::chrono::minutes longBreak{10};
    static constexpr int sessionsPerLongBreak = 4;
    static constexpr double focusLean = 0.7;
    static constexpr double calmLean = 0.6;

    enum class Phase { off, focus, rest };
    enum class Event {
        none,
        completed,     // the session ran its length: cue, counted, the break begins
        interrupted,   // a calendar meeting began: cue at the meeting's start, no count, no break
        breakEnded,    // back to ordinary steering
    };

    // Begins a session of `length` (also during a break, which it ends).
    void start(std::chrono::milliseconds length, Clock::time_point now);
    // Ends a session or a break without a cue or a count.
    void cancel() { phase_ = Phase::off; }

    Phase phase() const { return phase_; }
    bool isActive() const { return phase_ != Phase::off; }
    Clock::time_point phaseStart() const { return phaseStart_; }
    Clock::time_point deadline() const { return deadline_; }
    // Whole seconds left of the session or break, rounded up; absent while off.
    std::optional<long long> remainingSeconds(Clock::time_point now) const;

    // Moves to `now`. `meetingStart`: the start of a timed calendar event beginning after
    // the session's start, if any; once it has come the session ends there.
    Event advance(Clock::time_point now, std::optional<Clock::time_point> meetingStart = std::nullopt);

    // The context's vector with this phase's lean; the context's own while off.
    MoodVector steer(const MoodVector& context) const;

    // Sessions completed on the local day of `now` (0 once midnight has passed).
    int completedToday(Clock::time_point now) const;
    // The count as stored: its value and its local day (see localDay).
    void restoreCount(int count, long long day);
    int storedCount() const { return count_; }
    long long storedCountDay() const { return countDay_; }

    // "Focus · 31 min left", "Break · 4 min left"; empty while off.
    std::string text(Clock::time_point now) const;

    // Days since 1970-01-01 of the local calendar date of `at` (the system's time zone).
    static long long localDay(Clock::time_point at);

private:
    void countCompleted(Clock::time_point at);

    Phase phase_ = Phase::off;
    Clock::time_point phaseStart_{};
    Clock::time_point deadline_{};
    int count_ = 0;
    long long countDay_ = 0;
};

}  // namespace orvane
