#pragma once

#include <vector>

#include <QColor>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include "UI/Painted/ClockedPaintedItem.h"
#include "UI/Painted/LevelMeter.h"

namespace orvane::ui {

// Five level bars in the station header, following the output's band meter. The meter is
// read at most 30 times a second and only while playing without reduced motion; otherwise
// the bars stand still and nothing runs. GUI thread.
// The base named in full: the QML type description matches bases by their full name.
class MiniWaveformView : public orvane::ui::ClockedPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor accent MEMBER accent_ NOTIFY appearanceChanged)
    Q_PROPERTY(double energy MEMBER energy_ NOTIFY appearanceChanged)
    Q_PROPERTY(orvane::ui::LevelMeter* levelsProvider READ levelsProvider WRITE setLevelsProvider NOTIFY appearanceChanged)
    Q_PROPERTY(int barCount MEMBER barCount_ NOTIFY appearanceChanged)
    Q_PROPERTY(QList<double> staticWeights MEMBER staticWeights_ NOTIFY appearanceChanged)

public:
    static constexpr double kBarWidth = 2.5;
    static constexpr double kBarSpacing = 2;

    explicit MiniWaveformView(QQuickItem* parent = nullptr);

    static std::vector<double> barHeights(const std::vector<double>& levels, const std::vector<double>& staticWeights,
                                          int barCount, bool playing, bool ducked, bool reduceMotion);
    static double barOpacity(bool playing, bool ducked);

    LevelMeter* levelsProvider() const { return meter_; }
    void setLevelsProvider(LevelMeter* meter);

    void paint(QPainter* painter) override;

private:
    QColor accent_;
    double energy_ = 0.5;
    QPointer<LevelMeter> meter_;
    int barCount_ = 5;
    QList<double> staticWeights_{0.68, 1.0, 0.85, 0.96, 0.62};
};

}  // namespace orvane::ui
