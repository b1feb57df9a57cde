#include "UI/Painted/ClockedPaintedItem.h"

#include <utility>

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
    disconnect(windowFrame_);
    if (clock_) clock_->release(this);
}

void ClockedPaintedItem::watchWindow(QQuickWindow* window) {
    disconnect(windowVisibility_);
    disconnect(windowFrame_);
    disconnect(clockFrame_);
    if (clock_) clock_->release(this);
    holding_ = false;
    paintDue_ = false;
    clock_ = AnimationClock::of(window);
    if (window) {
        windowVisibility_ = connect(window, &QWindow::visibleChanged, this, [this] { updateClock(); });
        windowFrame_ = connect(window, &QQuickWindow::afterAnimating, this, &ClockedPaintedItem::paintIfDue);
    }
    if (clock_) {
        clockFrame_ = connect(clock_, &AnimationClock::frame, this, [this] {
            if (!holding_ || ++ticks_ % ticksPerFrame() != 0 || !this->window()) return;
            paintDue_ = true;
            this->window()->update();  // a frame, with nothing changed yet at its start
        });
    }
    updateClock();
}

// Changed now, the item is drawn in this frame; the frame Qt asks for on that account
// would draw nothing new.
void ClockedPaintedItem::paintIfDue() {
    if (!std::exchange(paintDue_, false)) return;
    if (clock_) clock_->expectEcho();
    update();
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
