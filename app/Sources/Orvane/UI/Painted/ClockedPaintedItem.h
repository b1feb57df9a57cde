#pragma once

#include <QQuickPaintedItem>

#include "UI/Painted/AnimationClock.h"

namespace orvane::ui {

// A painted item that redraws on a capped frame clock while it moves: by default while
// playing without reduced motion, and only while its window is shown. The clock stops
// whenever that no longer holds, so an idle player or a closed popover costs no redraws.
// GUI thread.
class ClockedPaintedItem : public QQuickPaintedItem {
    Q_OBJECT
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
    bool animating() const { return clock_.running(); }

signals:
    void motionChanged();
    void appearanceChanged();  // any drawn property; redraws once

protected:
    ClockedPaintedItem(int framesPerSecond, QQuickItem* parent);
    // Whether the picture changes with the clock (the window aside).
    virtual bool moving() const { return playing_ && !reduceMotion_; }

private:
    void watchWindow(QQuickWindow* window);
    void updateClock();
    bool windowShown() const;

    QMetaObject::Connection windowVisibility_;
    bool playing_ = false, ducked_ = false, reduceMotion_ = false;
    AnimationClock clock_;
};

}  // namespace orvane::ui
