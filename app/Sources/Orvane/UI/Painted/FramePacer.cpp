#include "UI/Painted/FramePacer.h"

#include <utility>

#include <QEvent>
#include <QWindow>

namespace orvane::ui {

FramePacer::FramePacer(QWindow* window, int framesPerSecond, QObject* parent)
    : QObject(parent), window_(window), intervalNs_(1'000'000'000 / framesPerSecond) {
    heldBack_.setSingleShot(true);
    heldBack_.setTimerType(Qt::PreciseTimer);
    connect(&heldBack_, &QTimer::timeout, this, [this] { window_->requestUpdate(); });
    window_->installEventFilter(this);
}

void FramePacer::setActive(bool active) {
    active_ = active;
    // A request held back goes through now rather than waiting for a tick that may not come.
    if (!active_ && heldBack_.isActive()) {
        heldBack_.stop();
        window_->requestUpdate();
    }
}

bool FramePacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::UpdateRequest) return false;
    const bool echo = std::exchange(echo_, false);
    if (active_ && sinceFrame_.isValid()) {
        const qint64 waitNs = intervalNs_ - sinceFrame_.nsecsElapsed();
        if (waitNs > 0) {
            if (echo) return true;  // what it asks for is drawn already
            if (!heldBack_.isActive()) heldBack_.start(static_cast<int>((waitNs + 999'999) / 1'000'000));
            return true;
        }
    }
    heldBack_.stop();  // this frame draws whatever was held back
    sinceFrame_.start();
    return false;
}

}  // namespace orvane::ui
