/*
 * Each setter ignores an unchanged value and otherwise goes through updateClock, which sets the
 * item's clock from moving(). Clock frames and appearanceChanged both end in update().
 */
#include "UI/ClockedPaintedItem.h"

namespace orvane::ui {

ClockedPaintedItem::ClockedPaintedItem(int framesPerSecond, QQuickItem* parent)
    : QQuickPaintedItem(parent), clock_(framesPerSecond, this) {
    setAcceptedMouseButtons(Qt::NoButton);  // decoration: clicks reach the controls above
    connect(this, &ClockedPaintedItem::appearanceChanged, this, [this] { update(); });
    connect(&clock_, &AnimationClock::frame, this, [this] { update(); });
}

void ClockedPaintedItem::setPlaying(bool playing) {
    if (playing == playing_) return;
    playing_ = playing;
    updateClock();
}

void ClockedPaintedItem::setDucked(bool ducked) {
    if (ducked == ducked_) return;
    ducked_ = ducked;
    updateClock();
}

void ClockedPaintedItem::setReduceMotion(bool reduceMotion) {
    if (reduceMotion == reduceMotion_) return;
    reduceMotion_ = reduceMotion;
    updateClock();
}

void ClockedPaintedItem::updateClock() {
    clock_.setRunning(moving());
    emit motionChanged();
    // A clock that has just stopped sends no more frames, so this repaint is what shows the new
    // resting state.
    update();
}

}  // namespace orvane::ui
