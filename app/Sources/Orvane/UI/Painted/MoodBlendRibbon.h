#pragma once

#include <vector>

#include <QColor>
#include <QQuickPaintedItem>
#include <QStringList>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

// The auto mix as a bar of proportional segments. Widths glide when the rounded
// percentages change (not with reduced motion); nothing runs in between. GUI thread.
class MoodBlendRibbon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A list of {id, weight} maps, in the order to draw.
    Q_PROPERTY(QVariantList segments READ segments WRITE setSegments NOTIFY segmentsChanged)
    Q_PROPERTY(QColor primary MEMBER primary_ NOTIFY appearanceChanged)
    Q_PROPERTY(QColor secondary MEMBER secondary_ NOTIFY appearanceChanged)
    Q_PROPERTY(QColor emptyFill MEMBER emptyFill_ NOTIFY appearanceChanged)
    Q_PROPERTY(bool reduceMotion MEMBER reduceMotion_ NOTIFY appearanceChanged)

public:
    static constexpr double kHeight = 8;
    static constexpr double kMinimumWidth = 6;

    struct Segment {
        double x;
        double width;
    };

    explicit MoodBlendRibbon(QQuickItem* parent = nullptr);

    static std::vector<Segment> layout(const std::vector<double>& weights, double width);
    // What the width animation is keyed on: "<rounded percent>-<id>" per segment.
    static QStringList animationKey(const QVariantList& segments);

    QVariantList segments() const { return segments_; }
    void setSegments(const QVariantList& segments);
    bool animating() const { return glide_.state() == QAbstractAnimation::Running; }

    void paint(QPainter* painter) override;

signals:
    void segmentsChanged();
    void appearanceChanged();

private:
    std::vector<double> weights() const;

    QVariantList segments_;
    QStringList key_;
    std::vector<double> fromWeights_, shownWeights_;
    QColor primary_, secondary_, emptyFill_{0, 0, 0, 20};
    bool reduceMotion_ = false;
    QVariantAnimation glide_;
};

}  // namespace orvane::ui
