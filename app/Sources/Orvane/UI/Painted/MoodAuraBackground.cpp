/*
 * Paints two radial glows whose centres drift on slow sines of time. glows derives their places,
 * radii and opacities from the area, and paint draws each from a cached image, so a frame that
 * only moves them renders no gradient. With an area height set, the glows are laid out in that
 * area while the item's implicit height covers just the part they can reach.
 */
#include "UI/Painted/MoodAuraBackground.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QPainter>
#include <QQuickWindow>
#include <QRadialGradient>

namespace orvane::ui {

MoodAuraBackground::MoodAuraBackground(QQuickItem* parent) : ClockedPaintedItem(parent) {
    connect(this, &QQuickItem::widthChanged, this, &MoodAuraBackground::fitToReach);
}

void MoodAuraBackground::setAreaHeight(double height) {
    if (height == areaHeight_) return;
    areaHeight_ = height;
    fitToReach();
    emit appearanceChanged();
}

void MoodAuraBackground::fitToReach() {
    // Without a positive area height the implicit height is left as it is, and paint lays the
    // glows out in the item's own height.
    if (areaHeight_ > 0) setImplicitHeight(std::min(areaHeight_, reach(width(), areaHeight_)));
}

double MoodAuraBackground::level(bool playing, bool ducked) {
    if (!playing) return 0.45;
    return ducked ? 0.55 : 1.0;
}

std::array<MoodAuraBackground::Glow, 2> MoodAuraBackground::glows(double width, double height, double t, bool playing,
                                                                  bool ducked, bool dark) {
    const double base = dark ? 0.17 : 0.10;
    // Dark, playing and ducked gives 0.55 * 0.17 = 0.0935; the second glow gets 0.82 of that.
    const double strength = level(playing, ducked) * base;
    return {{
        {QPointF(width * (0.24 + 0.10 * std::sin(0.42 * t)), height * (0.12 + 0.04 * std::cos(0.31 * t))),
         0.58 * width, strength},
        {QPointF(width * (0.78 + 0.09 * std::cos(0.36 * t + 1.4)), height * (0.18 + 0.05 * std::sin(0.29 * t + 0.8))),
         0.52 * width, strength * 0.82},
    }};
}

// The lowest point of each glow is its centre's lowest plus its radius (see glows).
double MoodAuraBackground::reach(double width, double height) {
    // Repeats the vertical factors and radii of glows, so the two must change together or a glow's
    // lower edge may be cut off. For 300 by 410 the glows end at 239.6 and 250.3, giving 251.
    return std::ceil(std::max(height * (0.12 + 0.04) + 0.58 * width, height * (0.18 + 0.05) + 0.52 * width));
}

const QImage& MoodAuraBackground::glowImage(GlowImage& cache, const QColor& colour, double radius, qreal pixelRatio) {
    // The centre is not part of the key, so drifting reuses the image. The colour carries the
    // glow's opacity in its alpha, so playing, ducking or dark mode changes rebuild it.
    if (!cache.image.isNull() && cache.colour == colour && cache.radius == radius && cache.pixelRatio == pixelRatio) {
        return cache.image;
    }
    // Device pixels: radius 100 at ratio 2 needs 400 a side. At least 1, because a zero-sized
    // QImage is null and cannot be painted on.
    const int side = std::max(1, static_cast<int>(std::ceil(2 * radius * pixelRatio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // From here the painter works in logical units, so the radius is used unscaled below.
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre(radius, radius);
    QRadialGradient gradient(centre, radius);
    QColor outer = colour;
    outer.setAlphaF(0);
    gradient.setColorAt(0, colour);
    gradient.setColorAt(1, outer);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius, radius);
    // Painting has to end before the image is moved into the cache.
    painter.end();
    cache = {colour, radius, pixelRatio, std::move(image)};
    return cache.image;
}

void MoodAuraBackground::paint(QPainter* painter) {
    // A fixed time puts the glows in the same place in every still frame, the first at 0.24 of the
    // width and 0.16 of the height.
    const double t = animating() ? referenceSeconds() : 0.0;
    const auto areas = glows(width(), areaHeight_ > 0 ? areaHeight_ : height(), t, isPlaying(), isDucked(), dark_);
    const QColor colours[2] = {primary_, secondary_};
    const qreal pixelRatio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    for (std::size_t i = 0; i < 2; ++i) {
        QColor inner = colours[i];
        inner.setAlphaF(float(areas[i].opacity));
        const QImage& image = glowImage(glowImages_[i], inner, areas[i].radius, pixelRatio);
        painter->drawImage(areas[i].centre - QPointF(areas[i].radius, areas[i].radius), image);
    }
}

}  // namespace orvane::ui
