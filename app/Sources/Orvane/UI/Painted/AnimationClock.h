#pragma once

#include <QObject>
#include <QSet>
#include <QTimer>

class QQuickWindow;

namespace orvane::ui {

// Seconds since 2001-01-01 00:00:00 UTC, the time base of the popover's animations.
double referenceSeconds();

// A frame timer that exists only while something moves: `setRunning(false)` stops it, so a
// paused player or reduced motion costs no wake-ups. A window has one (`of`), at
// `framesPerWindow` a second, that drives every painted item in it: all of them redraw on
// the same tick, so the window renders one frame per tick however many items move. GUI thread.
class AnimationClock : public QObject {
    Q_OBJECT
public:
    static constexpr int framesPerWindow = 30;

    AnimationClock(int framesPerSecond, QObject* parent);
    // The clock of `window`, made on first use and owned by the window.
    static AnimationClock* of(QQuickWindow* window);

    void setRunning(bool running);
    bool running() const { return timer_.isActive(); }
    int intervalMs() const { return timer_.interval(); }
    // Runs while at least one user holds it.
    void hold(const QObject* user);
    void release(const QObject* user);

signals:
    void frame();

private:
    QTimer timer_;
    QSet<const QObject*> users_;
};

}  // namespace orvane::ui
