#pragma once

#include <array>

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QtQml/qqmlregistration.h>
#include "UI/Painted/ClockedPaintedItem.h"

namespace orvane::ui {

// The two slow colour glows behind the whole popover. On every sixth tick of the window's
// frame clock (five frames a second), and only
// while playing without reduced motion; otherwise one still frame at t = 0. The glows are
// laid out in an area `areaHeight` tall (the item's own height when 0) but never reach its
// lower part: the item is only as tall as they reach (its implicit height), so a frame of
// the aura draws the window's top again, not all of it. GUI thread.
// The base named in full: the QML type description matches bases by their full name.
class MoodAuraBackground : public orvane::ui::ClockedPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor primary MEMBER primary_ NOTIFY appearanceChanged)
    Q_PROPERTY(QColor secondary MEMBER secondary_ NOTIFY appearanceChanged)
    Q_PROPERTY(bool dark MEMBER dark_ NOTIFY appearanceChanged)
    Q_PROPERTY(double areaHeight READ areaHeight WRITE setAreaHeight NOTIFY appearanceChanged)

public:
    struct Glow {
        QPointF centre;
        double radius;
        double opacity;  // at the centre; falls to 0 at the radius
    };

    explicit MoodAuraBackground(QQuickItem* parent = nullptr);

    static double level(bool playing, bool ducked);
    // Glow 1 (primary) then glow 2 (secondary) for an area `width` × `height` at time `t`.
    static std::array<Glow, 2> glows(double width, double height, double t, bool playing, bool ducked, bool dark);
    // How far down the glows of an area `width` × `height` can reach at any time, in whole pixels.
    static double reach(double width, double height);

    double areaHeight() const { return areaHeight_; }
    void setAreaHeight(double height);

    void paint(QPainter* painter) override;

protected:
    // The glows drift at most about 13 pixels a second and are soft gradients some 170
    // pixels in radius: five frames a second move them smoothly. Each of their frames draws
    // the whole window again (every item over them and the background under them), the
    // dearest frame there is, so it is not repeated for every frame of the level bars.
    int ticksPerFrame() const override { return 6; }

private:
    void fitToReach();

    // A glow drawn once into an image: only its place moves from frame to frame, so each
    // frame copies the image instead of filling a radial gradient again.
    struct GlowImage {
        QColor colour;  // with the opacity at the centre
        double radius = 0;
        qreal pixelRatio = 0;
        QImage image;
    };
    const QImage& glowImage(GlowImage& cache, const QColor& colour, double radius, qreal pixelRatio);

    QColor primary_, secondary_;
    bool dark_ = false;
    double areaHeight_ = 0;
    std::array<GlowImage, 2> glowImages_;
};

}  // namespace orvane::ui
