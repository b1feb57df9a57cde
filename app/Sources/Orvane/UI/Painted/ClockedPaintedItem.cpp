#include "UI/Painted/ClockedPaintedItem.h"

#include <QQuickWindow>

namespace orvane::ui {

ClockedPaintedItem::ClockedPaintedItem(int framesPerSecond, QQuickItem* parent)
    : QQuickPaintedItem(parent), clock_(framesPerSecond, this) {
    setAcceptedMouseButtons(Qt::NoButton);  // decoration: clicks reach the controls above
    connect(this, &ClockedPaintedItem::appearanceChanged, this, [this] { update(); });
    connect(&clock_, &AnimationClock::frame, this, [this] { update(); });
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
}

void ClockedPaintedItem::watchWindow(QQuickWindow* window) {
    disconnect(windowVisibility_);
    if (window) windowVisibility_ = connect(window, &QWindow::visibleChanged, this, [this] { updateClock(); });
    updateClock();
}

bool ClockedPaintedItem::windowShown() const { return window() && window()->isVisible(); }

void ClockedPaintedItem::updateClock() {
    clock_.setRunning(moving() && windowShown());
    emit motionChanged();
    update();
}

}  // namespace orvane::ui
