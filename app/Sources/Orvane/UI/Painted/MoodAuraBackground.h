#pragma once

#include <array>

#include <QColor>
#include <QPointF>
#include "UI/Painted/ClockedPaintedItem.h"

namespace orvane::ui {

// The two slow colour glows behind the whole popover. At most 20 frames a second, and only
// while playing without reduced motion; otherwise one still frame at t = 0. GUI thread.
class MoodAuraBackground : public ClockedPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QColor primary MEMBER primary_ NOTIFY appearanceChanged)
    Q_PROPERTY(QColor secondary MEMBER secondary_ NOTIFY appearanceChanged)
    Q_PROPERTY(bool dark MEMBER dark_ NOTIFY appearanceChanged)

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

    void paint(QPainter* painter) override;

private:
    QColor primary_, secondary_;
    bool dark_ = false;
};

}  // namespace orvane::ui
