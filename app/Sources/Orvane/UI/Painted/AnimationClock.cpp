#include "UI/Painted/AnimationClock.h"

#include <QDateTime>
#include <QQuickWindow>
#include <QTimeZone>

namespace orvane::ui {

namespace {
const char* const windowClockName = "orvane-animation-clock";
}

double referenceSeconds() {
    static const qint64 epochMs = QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    return double(QDateTime::currentMSecsSinceEpoch() - epochMs) / 1000.0;
}

AnimationClock::AnimationClock(int framesPerSecond, QObject* parent) : QObject(parent) {
    // Rounded up, so the cap is never exceeded.
    timer_.setInterval((1000 + framesPerSecond - 1) / framesPerSecond);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &AnimationClock::frame);
}

AnimationClock* AnimationClock::of(QQuickWindow* window) {
    if (window == nullptr) return nullptr;
    auto* clock = window->findChild<AnimationClock*>(QLatin1String(windowClockName), Qt::FindDirectChildrenOnly);
    if (clock == nullptr) {
        clock = new AnimationClock(framesPerWindow, window);
        clock->setObjectName(QLatin1String(windowClockName));
    }
    return clock;
}

void AnimationClock::setRunning(bool running) {
    if (running == timer_.isActive()) return;
    if (running) {
        timer_.start();
    } else {
        timer_.stop();
    }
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
