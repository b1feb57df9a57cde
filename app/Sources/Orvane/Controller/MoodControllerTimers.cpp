// The sleep timer and the focus sessions: both advance on the status tick, on wall time.
#include <QVariant>

#include "Audio/CueChime.h"
#include "Controller/MoodController.h"
#include "Engine/NativeAudioEngine.h"
#include "Platform/DesktopNotifier.h"
#include "Signals/ContextSignals.h"

namespace orvane {

namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

// The count is restored only when both stored values convert to numbers. A missing or unreadable
// key leaves focus_ as it is, since a count without its day could not be tied to a date.
void MoodController::readFocusCount() {
    const QVariant count = settings_->value(QLatin1String(focusSessionsTodayKey));
    const QVariant day = settings_->value(QLatin1String(focusSessionsDayKey));
    bool countRead = false;
    bool dayRead = false;
    const int sessions = count.toInt(&countRead);
    const qlonglong stored = day.toLongLong(&dayRead);
    if (countRead && dayRead) focus_.restoreCount(sessions, stored);
}

// Steering starts from contextVector_ each time, not from the last vector_, so repeated calls do
// not pile one focus adjustment on another. In manual mode vector_ and its signal still update,
// but the engine is left alone.
void MoodController::resteer() {
    vector_ = focus_.steer(contextVector_);
    emit vectorChanged();
    if (mode_ == Mode::Manual || !engine_) return;
    engine_->setVector(vector_.asMap());
}

std::chrono::system_clock::time_point MoodController::now() const {
    return options_.now ? options_.now() : std::chrono::system_clock::now();
}

void MoodController::startSleepTimer(int seconds) {
    if (seconds <= 0) return cancelSleepTimer();
    // The running fade has to be called off before start() sets the phase back to running, because
    // afterwards the phase no longer shows that the output was fading.
    if (sleepTimer_.phase() == SleepTimer::Phase::fading && engine_) engine_->output().cancelSleepFade();
    // One clock reading serves both calls. With the default 60 s fade, a 30 s timer gets a fade
    // start equal to this instant, so the advance below returns beginFade with 30 s left.
    const auto at = now();
    sleepTimer_.start(std::chrono::seconds(seconds), at);
    advanceSleepTimer(at);  // a timer shorter than the fade fades at once
    publishTimers();
}

void MoodController::cancelSleepTimer() {
    // The phase is read before cancel() turns it off; in the other order this test would fail and
    // the output would go on fading.
    if (sleepTimer_.phase() == SleepTimer::Phase::fading && engine_) engine_->output().cancelSleepFade();
    sleepTimer_.cancel();
    publishTimers();
}

void MoodController::startFocusSession(int seconds) {
    if (seconds <= 0) return cancelFocusSession();
    focus_.start(std::chrono::seconds(seconds), now());
    // The lookup uses the phase start and deadline that focus_.start() has just set, so it must
    // follow that call.
    findMeetingDuringFocus();
    resteer();
    publishTimers();
}

void MoodController::cancelFocusSession() {
    focus_.cancel();
    meetingStart_.reset();
    resteer();
    publishTimers();
}

// Both timers move to the same instant and are published once, after both have moved, so listeners
// do not see one ahead of the other.
void MoodController::advanceTimers() {
    const auto at = now();
    advanceSleepTimer(at);
    advanceFocusSession(at);
    publishTimers();
}

// The fade runs in the output over what is left until the deadline; the pause at the deadline
// is the user's own, so a play afterwards starts as any other. Should the output lag behind
// the wall clock (a stalled server), the pause's short fade takes what is left.
void MoodController::advanceSleepTimer(std::chrono::system_clock::time_point at) {
    // advance() changes the phase as it reports, so beginFade and stop each come once per started
    // timer. Without an engine the fade is dropped for good, but the stop still pauses.
    switch (sleepTimer_.advance(at)) {
    case SleepTimer::Action::none:
        return;
    case SleepTimer::Action::beginFade:
        if (engine_) {
            // The length is what remains at this tick, not the nominal fade: a tick arriving 2 s
            // into a 60 s fade asks for 58 s, which keeps the end on the deadline.
            engine_->output().beginSleepFade(
                std::chrono::duration_cast<std::chrono::milliseconds>(sleepTimer_.deadline() - at));
        }
        return;
    case SleepTimer::Action::stop:
        setPaused(true);
        if (engine_) engine_->output().cancelSleepFade();  // paused now: stays silent
        return;
    }
}

void MoodController::advanceFocusSession(std::chrono::system_clock::time_point at) {
    switch (focus_.advance(at, meetingStart_)) {
    case FocusSession::Event::none:
        return;
    case FocusSession::Event::completed: {
        // Only a completed session saves the count; an interrupted one ends without touching the
        // stored values.
        storeFocusCount();
        meetingStart_.reset();
        // By now focus_ has moved on to the break, so these two points span the break and not the
        // session. The cast drops part minutes: 330 s is announced as 5.
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(focus_.deadline() - focus_.phaseStart());
        playFocusCue(QStringLiteral("Focus session complete"),
                     QStringLiteral("Time for a %1-minute break.").arg(minutes.count()));
        break;
    }
    case FocusSession::Event::interrupted:
        meetingStart_.reset();
        playFocusCue(QStringLiteral("Focus session ended"), QStringLiteral("A meeting is starting."));
        break;
    // The end of a break gives no sound or notification, but still reaches the steering below.
    case FocusSession::Event::breakEnded:
        break;
    }
    // Every event except none changes the phase, and with it the steering, so the vector is worked
    // out again here.
    resteer();
}

void MoodController::findMeetingDuringFocus() {
    meetingStart_ = signals_->calendar().firstEventStart(focus_.phaseStart(), focus_.deadline());
}

void MoodController::playFocusCue(const QString& summary, const QString& body) {
    // The chime needs a running output, while the notification and the signal go out regardless. A
    // notify function set in the options replaces the desktop notifier.
    if (engine_ && engine_->output().isRunning()) engine_->output().playCue(&CueChime::samples());
    if (options_.notify) {
        options_.notify(summary, body);
    } else {
        DesktopNotifier().notify(summary, body);
    }
    emit focusCuePlayed();
}

// The two keys are written as a pair because readFocusCount() ignores one without the other.
void MoodController::storeFocusCount() {
    savePreference(focusSessionsTodayKey, focus_.storedCount());
    savePreference(focusSessionsDayKey, QVariant::fromValue(focus_.storedCountDay()));
}

void MoodController::publishTimers() {
    updateTicks();  // a timer that starts or ends while paused starts or rests the tick
    const auto at = now();
    // Times are compared in whole minutes, so ticks within the same minute emit nothing: 720 s and
    // 661 s both give 12. An absent time becomes -1, which keeps a timer that is off distinct from
    // one with 0 left.
    const auto minutes = [](std::optional<long long> seconds) { return seconds ? minutesRoundedUp(*seconds) : -1; };
    const std::tuple<int, long long, int, long long, int> shown{
        static_cast<int>(sleepTimer_.phase()), minutes(sleepTimer_.remainingSeconds(at)), static_cast<int>(focus_.phase()),
        minutes(focus_.remainingSeconds(at)), focus_.completedToday(at)};
    if (shown == shownTimers_) return;
    shownTimers_ = shown;
    emit timersChanged();
}

// Returns -1 while the timer is off, so 0 can still mean that the deadline has been reached but
// not yet acted on.
int MoodController::sleepRemaining() const {
    const auto seconds = sleepTimer_.remainingSeconds(now());
    return seconds ? static_cast<int>(*seconds) : -1;
}

QString MoodController::sleepText() const { return qs(sleepTimer_.text(now())); }

QString MoodController::focusPhase() const {
    switch (focus_.phase()) {
    case FocusSession::Phase::focus:
        return QStringLiteral("focus");
    case FocusSession::Phase::rest:
        return QStringLiteral("break");
    case FocusSession::Phase::off:
        break;
    }
    return QStringLiteral("off");
}

int MoodController::focusRemaining() const {
    const auto seconds = focus_.remainingSeconds(now());
    return seconds ? static_cast<int>(*seconds) : -1;
}

QString MoodController::focusText() const { return qs(focus_.text(now())); }

int MoodController::focusSessionsToday() const { return focus_.completedToday(now()); }

}  // namespace orvane
