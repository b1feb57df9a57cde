/*
 * Paints a halo disc and a smaller core disc over it, both centred in the item. The halo's
 * strength is a function of the reference time at the moment of painting, so a skipped frame does
 * not shift its rhythm.
 */
#include "UI/Painted/LivePulseDot.h"

#include <cmath>

#include <QPainter>

namespace orvane::ui {

LivePulseDot::LivePulseDot(QQuickItem* parent) : ClockedPaintedItem(parent) {}

double LivePulseDot::pulse(double t, bool running) {
    // Swings between 0.10 and 1.0, which haloOpacity turns into 0.032 to 0.32, so the halo does
    // not vanish while it breathes. With motion off it rests at its strongest.
    return running ? 0.55 + 0.45 * std::sin(2.2 * t) : 1.0;
}

QColor LivePulseDot::coreColor(const QColor& color, const QColor& idleColor, bool playing, bool ducked) {
    if (!playing) {
        QColor idle = idleColor;
        idle.setAlphaF(0.4f);
        return idle;
    }
    return ducked ? QColor(255, 149, 0) : color;
}

void LivePulseDot::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    const QPointF centre(width() / 2, height() / 2);
    if (showsHalo(isPlaying(), isDucked())) {
        QColor halo = color_;
        halo.setAlphaF(float(haloOpacity(pulse(referenceSeconds(), animating()))));
        painter->setBrush(halo);
        painter->drawEllipse(centre, kSide / 2, kSide / 2);
    }
    painter->setBrush(coreColor(color_, idleColor_, isPlaying(), isDucked()));
    painter->drawEllipse(centre, kCore / 2, kCore / 2);
}

}  // namespace orvane::ui
