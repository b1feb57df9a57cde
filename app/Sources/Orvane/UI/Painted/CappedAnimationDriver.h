#pragma once

#include <QAnimationDriver>
#include <QElapsedTimer>
#include <QTimer>

namespace orvane::ui {

// Advances every animation of the application (QML's and the painted items' clocks) on one
// timer of at most `framesPerSecond`, instead of at the screen's rate: they all move on the
// same tick, so a window renders at most that many frames a second. The timer runs only
// while an animation does. GUI thread.
class CappedAnimationDriver : public QAnimationDriver {
public:
    CappedAnimationDriver(int framesPerSecond, QObject* parent);
    qint64 elapsed() const override { return clock_.elapsed(); }

    // Installs one for the application (once; later calls do nothing).
    static void installForApplication(int framesPerSecond);

protected:
    void start() override;
    void stop() override;

private:
    QTimer timer_;
    QElapsedTimer clock_;
};

}  // namespace orvane::ui
