#include "UI/Painted/AnimationClock.h"

#include <QDateTime>
#include <QTimeZone>

namespace orvane::ui {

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

void AnimationClock::setRunning(bool running) {
    if (running == timer_.isActive()) return;
    if (running) {
        timer_.start();
    } else {
        timer_.stop();
    }
}

}  // namespace orvane::ui
