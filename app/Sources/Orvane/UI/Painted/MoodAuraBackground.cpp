#include "UI/Painted/MoodAuraBackground.h"

#include <cmath>

#include <QPainter>
#include <QRadialGradient>

namespace orvane::ui {

MoodAuraBackground::MoodAuraBackground(QQuickItem* parent) : ClockedPaintedItem(20, parent) {}

double MoodAuraBackground::level(bool playing, bool ducked) {
    if (!playing) return 0.45;
    return ducked ? 0.55 : 1.0;
}

std::array<MoodAuraBackground::Glow, 2> MoodAuraBackground::glows(double width, double height, double t, bool playing,
                                                                  bool ducked, bool dark) {
    const double base = dark ? 0.17 : 0.10;
    const double strength = level(playing, ducked) * base;
    return {{
        {QPointF(width * (0.24 + 0.10 * std::sin(0.42 * t)), height * (0.12 + 0.04 * std::cos(0.31 * t))),
         0.58 * width, strength},
        {QPointF(width * (0.78 + 0.09 * std::cos(0.36 * t + 1.4)), height * (0.18 + 0.05 * std::sin(0.29 * t + 0.8))),
         0.52 * width, strength * 0.82},
    }};
}

void MoodAuraBackground::paint(QPainter* painter) {
    const double t = animating() ? referenceSeconds() : 0.0;
    const auto areas = glows(width(), height(), t, isPlaying(), isDucked(), dark_);
    const QColor colours[2] = {primary_, secondary_};
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    for (int i = 0; i < 2; ++i) {
        QRadialGradient gradient(areas[i].centre, areas[i].radius);
        QColor inner = colours[i];
        inner.setAlphaF(float(areas[i].opacity));
        QColor outer = colours[i];
        outer.setAlphaF(0);
        gradient.setColorAt(0, inner);
        gradient.setColorAt(1, outer);
        painter->setBrush(gradient);
        painter->drawEllipse(areas[i].centre, areas[i].radius, areas[i].radius);
    }
}

}  // namespace orvane::ui
