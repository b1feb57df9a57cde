#pragma once

#include <QAbstractAnimation>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>

class QQuickWindow;

namespace orvane::ui {

class FramePacer;

// Seconds since 2001-01-01 00:00:00 UTC, the time base of the popover's animations.
double referenceSeconds();

// A frame clock that exists only while something moves: `setRunning(false)` stops it, so a
// paused player or reduced motion costs no wake-ups. It ticks with the application's
// animations (an animation of its own), at most `framesPerSecond`; a window has one (`of`)
// that drives every painted item in it, so they and the QML animations all move on the same
// tick and the window renders one frame per tick (with CappedAnimationDriver, at most 30 a
// second); while it runs, a window's clock also holds the window's other frames to that rate
// (FramePacer). GUI thread.
class AnimationClock : public QObject {
    Q_OBJECT
public:
    static constexpr int framesPerWindow = 30;

    AnimationClock(int framesPerSecond, QObject* parent);
    // The clock of `window`, made on first use and owned by the window.
    static AnimationClock* of(QQuickWindow* window);

    void setRunning(bool running);
    bool running() const { return ticker_.state() == QAbstractAnimation::Running; }
    int intervalMs() const { return intervalMs_; }
    // Runs while at least one user holds it.
    void hold(const QObject* user);
    void release(const QObject* user);
    // A user changed an item while its window drew a frame (see FramePacer::expectEcho).
    void expectEcho();

signals:
    void frame();

private:
    // Runs for ever while the clock does; each animation tick asks the clock for a frame.
    class Ticker : public QAbstractAnimation {
    public:
        explicit Ticker(AnimationClock& clock) : QAbstractAnimation(&clock), clock_(clock) {}
        int duration() const override { return -1; }

    protected:
        void updateCurrentTime(int) override { clock_.tick(); }

    private:
        AnimationClock& clock_;
    };

    void tick();

    int intervalMs_;
    Ticker ticker_;
    QElapsedTimer sinceFrame_;
    QSet<const QObject*> users_;
    FramePacer* pacer_ = nullptr;  // a window's clock paces its window
};

}  // namespace orvane::ui
