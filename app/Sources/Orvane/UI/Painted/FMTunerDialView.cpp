/*
 * Paints a row of ticks standing on the bottom edge and a needle over them, with a glow while
 * playing. The geometry comes from static functions of plain numbers, which paint calls with the
 * item's size and properties. The properties' shared notifier schedules the repaint.
 */
#include "UI/Painted/FMTunerDialView.h"

#include <algorithm>

#include <QPainter>

namespace orvane::ui {

namespace {

void fillCapsule(QPainter* painter, const QRectF& rect, const QColor& colour) {
    painter->setBrush(colour);
    const double radius = std::min(rect.width(), rect.height()) / 2;
    painter->drawRoundedRect(rect, radius, radius);
}

}  // namespace

FMTunerDialView::FMTunerDialView(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::NoButton);
    connect(this, &FMTunerDialView::changed, this, [this] { update(); });
}

double FMTunerDialView::needleX(double position, double width) {
    const double p = std::clamp(position, 0.0, 1.0);
    // Keeps the needle 2 from either edge: at width 100, position 0 gives 2 and position 1 gives
    // 98. The inner max keeps the upper bound from dropping below the lower one on widths under 4,
    // which std::clamp does not allow.
    return std::clamp(p * width, 2.0, std::max(2.0, width - 2.0));
}

std::vector<FMTunerDialView::Tick> FMTunerDialView::ticks(double width, int tickCount) {
    std::vector<Tick> result;
    // A single tick would make the divisor tickCount - 1 zero.
    if (tickCount <= 1) return result;
    for (int i = 0; i < tickCount; ++i) {
        const bool major = i % 4 == 0;
        // At width 98 with 25 ticks the step is 96 / 24 = 4, so x runs from 0.5 to 96.5.
        result.push_back({(width - 2) * i / (tickCount - 1) + 0.5, major ? 7.0 : 4.0, major ? 0.24 : 0.12});
    }
    return result;
}

void FMTunerDialView::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    const double h = height();
    for (const Tick& tick : ticks(width(), tickCount_)) {
        QColor colour = tickColor_;
        colour.setAlphaF(float(tick.opacity));
        painter->fillRect(QRectF(tick.x, h - tick.height, 1, tick.height), colour);
    }
    const double x = needleX(position_, width());
    const double top = (h - 11) / 2;
    if (playing_) {
        // A soft glow: concentric capsules fading outward stand in for a blur of radius 3.
        for (int ring = 3; ring >= 0; --ring) {
            // The four rings overlap: the middle lies under all of them and reaches about 0.31
            // opacity, the outermost rim under one at 0.0875.
            QColor glow = accent_;
            glow.setAlphaF(float(0.35 / 4));
            fillCapsule(painter, QRectF(x - 4 - ring, top - ring, 8 + 2 * ring, 11 + 2 * ring), glow);
        }
    }
    fillCapsule(painter, QRectF(x - 1.1, top, 2.2, 11), accent_);
}

}  // namespace orvane::ui
