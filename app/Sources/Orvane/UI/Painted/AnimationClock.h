#pragma once

#include <QObject>
#include <QTimer>

namespace orvane::ui {

// Seconds since 2001-01-01 00:00:00 UTC, the time base of the popover's animations.
double referenceSeconds();

// A frame timer that exists only while something moves: `setRunning(false)` stops it, so a
// paused player or reduced motion costs no wake-ups. GUI thread.
class AnimationClock : public QObject {
    Q_OBJECT
public:
    AnimationClock(int framesPerSecond, QObject* parent);
    void setRunning(bool running);
    bool running() const { return timer_.isActive(); }
    int intervalMs() const { return timer_.interval(); }

signals:
    void frame();

private:
    QTimer timer_;
};

}  // namespace orvane::ui
