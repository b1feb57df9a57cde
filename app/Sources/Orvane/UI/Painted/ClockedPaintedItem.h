#pragma once

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include "UI/Painted/AnimationClock.h"

namespace orvane::ui {

// A painted item that redraws on its window's frame clock while it moves: by default while
// playing without reduced motion, and only while its window is shown. It lets go of the
// clock whenever that no longer holds, so an idle player or a closed popover costs no
// redraws. A tick asks the window for a frame, and the item changes only once that frame
// has begun (after its animations): Qt Quick sends the pointer's hover through every
// hover-enabled item again at the start of each frame in which an item has changed, which
// under a resting pointer cost a walk of the whole popover thirty times a second. GUI thread.
class ClockedPaintedItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool isPlaying READ isPlaying WRITE setPlaying NOTIFY motionChanged)
    Q_PROPERTY(bool isDucked READ isDucked WRITE setDucked NOTIFY motionChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY motionChanged)
    Q_PROPERTY(bool animating READ animating NOTIFY motionChanged)

public:
    ~ClockedPaintedItem() override;

    bool isPlaying() const { return playing_; }
    void setPlaying(bool playing);
    bool isDucked() const { return ducked_; }
    void setDucked(bool ducked);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduceMotion);
    bool animating() const { return holding_; }

signals:
    void motionChanged();
    void appearanceChanged();  // any drawn property; redraws once

protected:
    explicit ClockedPaintedItem(QQuickItem* parent);
    // Whether the picture changes with the clock (the window aside).
    virtual bool moving() const { return playing_ && !reduceMotion_; }
    // Redraws on every this many ticks of the clock: a slow, soft picture (the aura) needs
    // fewer frames than the level bars, and a large one costs the most to draw.
    virtual int ticksPerFrame() const { return 1; }

private:
    void watchWindow(QQuickWindow* window);
    void updateClock();
    bool windowShown() const;

    void paintIfDue();

    QMetaObject::Connection windowVisibility_, windowFrame_, clockFrame_;
    bool playing_ = false, ducked_ = false, reduceMotion_ = false;
    QPointer<AnimationClock> clock_;  // the window's; gone with the window
    bool holding_ = false;
    int ticks_ = 0;
    bool paintDue_ = false;  // a tick asked for a frame that draws this item
};

}  // namespace orvane::ui
