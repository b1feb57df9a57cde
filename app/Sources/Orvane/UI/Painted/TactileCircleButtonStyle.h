#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

// The press effect of the round transport buttons: the face shrinks and fades a little
// while held. A QML singleton ("Tactile") so the views read one set of numbers. GUI thread.
class TactileCircleButtonStyle : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Tactile)
    QML_SINGLETON
    Q_PROPERTY(double pressedScale READ pressedScale CONSTANT)
    Q_PROPERTY(double pressedOpacity READ pressedOpacity CONSTANT)
    Q_PROPERTY(int settleMs READ settleMs CONSTANT)

public:
    struct Face {
        double scale;
        double opacity;
    };
    static Face face(bool pressed) { return pressed ? Face{kPressedScale, kPressedOpacity} : Face{1.0, 1.0}; }
    // How long the press glides (a spring of response 0.22 s, damping 0.72 settles in about this).
    static int animationMs(bool reduceMotion) { return reduceMotion ? 0 : kSettleMs; }

    double pressedScale() const { return kPressedScale; }
    double pressedOpacity() const { return kPressedOpacity; }
    int settleMs() const { return kSettleMs; }

private:
    static constexpr double kPressedScale = 0.91;
    static constexpr double kPressedOpacity = 0.88;
    static constexpr int kSettleMs = 220;
};

}  // namespace orvane::ui
