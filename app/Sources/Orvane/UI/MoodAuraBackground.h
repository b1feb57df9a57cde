#pragma once

#include <array>

#include <QColor>
#include <QPointF>
#include <QQuickPaintedItem>

#include "UI/AnimationClock.h"

namespace orvane::ui {

// The two slow colour glows behind the whole popover. At most 20 frames a second, and only
// while playing without reduced motion; otherwise one still frame at t = 0. GUI thread.
class MoodAuraBackground : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QColor primary MEMBER primary_ NOTIFY appearanceChanged)
    Q_PROPERTY(QColor secondary MEMBER secondary_ NOTIFY appearanceChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying WRITE setPlaying NOTIFY motionChanged)
    Q_PROPERTY(bool isDucked MEMBER ducked_ NOTIFY appearanceChanged)
    Q_PROPERTY(bool dark MEMBER dark_ NOTIFY appearanceChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY motionChanged)
    Q_PROPERTY(bool animating READ animating NOTIFY motionChanged)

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

    bool isPlaying() const { return playing_; }
    void setPlaying(bool playing);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduceMotion);
    bool animating() const { return clock_.running(); }

    void paint(QPainter* painter) override;

signals:
    void appearanceChanged();
    void motionChanged();

private:
    void updateClock();

    QColor primary_, secondary_;
    bool playing_ = false, ducked_ = false, dark_ = false, reduceMotion_ = false;
    AnimationClock clock_{20, this};
};

}  // namespace orvane::ui
