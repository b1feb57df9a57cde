#pragma once

#include <QColor>
#include <QtQml/qqmlregistration.h>
#include "UI/Painted/ClockedPaintedItem.h"

namespace orvane::ui {

// The "on air" dot beside the station title: a core, and a breathing halo while playing
// undisturbed. On every second tick of the window's frame clock, only while playing, not
// ducked, without reduced motion. GUI thread.
// The base named in full: the QML type description matches bases by their full name.
class LivePulseDot : public orvane::ui::ClockedPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color MEMBER color_ NOTIFY appearanceChanged)
    Q_PROPERTY(QColor idleColor MEMBER idleColor_ NOTIFY appearanceChanged)  // the secondary text colour

public:
    static constexpr double kSide = 10;
    static constexpr double kCore = 5.5;

    explicit LivePulseDot(QQuickItem* parent = nullptr);

    // 0.55 + 0.45 · sin(2.2 t) while running, else 1.
    static double pulse(double t, bool running);
    static double haloOpacity(double pulse) { return 0.32 * pulse; }
    // Core colour: idle at 40% when not playing, orange when ducked, the station colour otherwise.
    static QColor coreColor(const QColor& color, const QColor& idleColor, bool playing, bool ducked);
    static bool showsHalo(bool playing, bool ducked) { return playing && !ducked; }

    void paint(QPainter* painter) override;

protected:
    bool moving() const override { return isPlaying() && !isDucked() && !reduceMotion(); }
    // The halo breathes once in about three seconds: fifteen frames a second change its
    // opacity by about two percent each, which reads as smooth as thirty.
    int ticksPerFrame() const override { return 2; }

private:
    QColor color_, idleColor_{Qt::gray};
};

}  // namespace orvane::ui
