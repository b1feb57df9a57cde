#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWindow;

namespace orvane::ui {

// Holds a window to at most `framesPerSecond` frames while it is active. The animation clock
// already ticks at that rate, but anything else that changes between two ticks (a property
// from the model, a hover) would ask the window for a frame of its own, in between: such a
// request is held back until the interval since the last frame has passed, and that frame
// draws it together with whatever the next tick moves. Inactive, every request passes at
// once (a drag on an idle popover keeps the screen's rate). GUI thread.
class FramePacer : public QObject {
    Q_OBJECT
public:
    FramePacer(QWindow* window, int framesPerSecond, QObject* parent);

    void setActive(bool active);
    bool active() const { return active_; }
    // An item is changed while the frame is being drawn (and so drawn in it): Qt asks the
    // window for another frame all the same, and this drops that request when it comes.
    void expectEcho() { echo_ = true; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWindow* window_;
    qint64 intervalNs_;
    bool active_ = false;
    bool echo_ = false;
    QElapsedTimer sinceFrame_;
    QTimer heldBack_;
};

}  // namespace orvane::ui
