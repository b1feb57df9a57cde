#include "UI/Painted/AnimationClock.h"

#include <QDateTime>
#include <QQuickWindow>
#include <QTimeZone>

#include "UI/Painted/FramePacer.h"

namespace orvane::ui {

namespace {
const char* const windowClockName = "orvane-animation-clock";
}

double referenceSeconds() {
    static const qint64 epochMs = QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    return double(QDateTime::currentMSecsSinceEpoch() - epochMs) / 1000.0;
}

AnimationClock::AnimationClock(int framesPerSecond, QObject* parent)
    // Rounded up, so the cap is never exceeded.
    : QObject(parent), intervalMs_((1000 + framesPerSecond - 1) / framesPerSecond), ticker_(*this) {}

// Animation ticks come at the driver's rate (the screen's, or the capped driver's): a frame
// once an interval has passed, less a few milliseconds so that a 60 Hz driver gives every
// second tick and a 30 Hz one every tick.
void AnimationClock::tick() {
    constexpr qint64 slackMs = 6;
    if (sinceFrame_.isValid() && sinceFrame_.elapsed() + slackMs < intervalMs_) return;
    sinceFrame_.start();
    emit frame();
}

AnimationClock* AnimationClock::of(QQuickWindow* window) {
    if (window == nullptr) return nullptr;
    auto* clock = window->findChild<AnimationClock*>(QLatin1String(windowClockName), Qt::FindDirectChildrenOnly);
    if (clock == nullptr) {
        clock = new AnimationClock(framesPerWindow, window);
        clock->setObjectName(QLatin1String(windowClockName));
        clock->pacer_ = new FramePacer(window, framesPerWindow, clock);
    }
    return clock;
}

void AnimationClock::setRunning(bool running) {
    if (running == this->running()) return;
    if (running) {
        sinceFrame_.invalidate();
        ticker_.start();
    } else {
        ticker_.stop();
    }
    if (pacer_) pacer_->setActive(running);
}

void AnimationClock::expectEcho() {
    if (pacer_) pacer_->expectEcho();
}

void AnimationClock::hold(const QObject* user) {
    users_.insert(user);
    setRunning(true);
}

void AnimationClock::release(const QObject* user) {
    users_.remove(user);
    setRunning(!users_.isEmpty());
}

}  // namespace orvane::ui
