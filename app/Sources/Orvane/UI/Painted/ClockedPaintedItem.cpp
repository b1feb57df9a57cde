#include "UI/Painted/ClockedPaintedItem.h"

#include <QQuickWindow>

namespace orvane::ui {

ClockedPaintedItem::ClockedPaintedItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::NoButton);  // decoration: clicks reach the controls above
    connect(this, &ClockedPaintedItem::appearanceChanged, this, [this] { update(); });
    // A parent given to the constructor places the item in its window before this point.
    connect(this, &QQuickItem::windowChanged, this, &ClockedPaintedItem::watchWindow);
    watchWindow(window());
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

// The base destructor leaves the window and says so; the clock is gone by then.
ClockedPaintedItem::~ClockedPaintedItem() {
    disconnect(this, &QQuickItem::windowChanged, this, nullptr);
    disconnect(windowVisibility_);
    if (clock_) clock_->release(this);
}

void ClockedPaintedItem::watchWindow(QQuickWindow* window) {
    disconnect(windowVisibility_);
    disconnect(clockFrame_);
    if (clock_) clock_->release(this);
    holding_ = false;
    clock_ = AnimationClock::of(window);
    if (window) windowVisibility_ = connect(window, &QWindow::visibleChanged, this, [this] { updateClock(); });
    if (clock_) {
        clockFrame_ = connect(clock_, &AnimationClock::frame, this, [this] {
            if (holding_ && ++ticks_ % ticksPerFrame() == 0) update();
        });
    }
    updateClock();
}

bool ClockedPaintedItem::windowShown() const { return window() && window()->isVisible(); }

void ClockedPaintedItem::updateClock() {
    holding_ = clock_ && moving() && windowShown();
    if (clock_ && holding_) {
        clock_->hold(this);
    } else if (clock_) {
        clock_->release(this);
    }
    emit motionChanged();
    update();
}

}  // namespace orvane::ui
