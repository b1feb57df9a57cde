#pragma once

#include <vector>

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

// The tuner strip under the station header: ticks, and a needle at the station's dial
// position. It redraws only when a property changes (the needle's glide is a QML
// behaviour on `position`). GUI thread.
class FMTunerDialView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double position MEMBER position_ NOTIFY changed)
    Q_PROPERTY(QColor accent MEMBER accent_ NOTIFY changed)
    Q_PROPERTY(QColor tickColor MEMBER tickColor_ NOTIFY changed)  // the primary text colour
    Q_PROPERTY(bool isPlaying MEMBER playing_ NOTIFY changed)
    Q_PROPERTY(int tickCount MEMBER tickCount_ NOTIFY changed)

public:
    static constexpr double kHeight = 12;

    struct Tick {
        double x;  // left edge
        double height;
        double opacity;
    };

    explicit FMTunerDialView(QQuickItem* parent = nullptr);

    static double needleX(double position, double width);
    static std::vector<Tick> ticks(double width, int tickCount);

    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    double position_ = 0.5;
    QColor accent_, tickColor_{Qt::black};
    bool playing_ = false;
    int tickCount_ = 25;
};

}  // namespace orvane::ui
