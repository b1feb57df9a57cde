/*
 * Keeps two sets of weights, the list last set and the weights now on screen, and paints only the
 * second. setSegments stores the new list, then either starts the glide or copies the new weights
 * across at once. Each glide step blends from the old weights towards the stored list and asks for
 * a repaint, and paint turns the blended weights into positions through layout.
 */
#include "UI/Painted/MoodBlendRibbon.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QPainter>
#include <QPainterPath>

#include "Engine/NowPlayingText.h"

namespace orvane::ui {

MoodBlendRibbon::MoodBlendRibbon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::NoButton);
    connect(this, &MoodBlendRibbon::appearanceChanged, this, [this] { update(); });
    glide_.setDuration(450);
    glide_.setEasingCurve(QEasingCurve::OutCubic);
    glide_.setStartValue(0.0);
    glide_.setEndValue(1.0);
    // The target is read from segments_ at each step, so the new list must be stored before the
    // glide starts. Segments are paired by position, not by id: at f = 0.5 a weight going from 0.2
    // to 0.6 shows as 0.4, and one with no earlier partner grows from 0.
    connect(&glide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double f = value.toDouble();
        const std::vector<double> target = weights();
        shownWeights_.resize(target.size());
        for (std::size_t i = 0; i < target.size(); ++i) {
            const double from = i < fromWeights_.size() ? fromWeights_[i] : 0.0;
            shownWeights_[i] = from + (target[i] - from) * f;
        }
        update();
    });
}

std::vector<MoodBlendRibbon::Segment> MoodBlendRibbon::layout(const std::vector<double>& weights, double width) {
    std::vector<Segment> result;
    const std::size_t n = weights.size();
    if (n == 0) return result;
    // The floor keeps the division below defined when all weights are 0. With weights 3 and 1 in a
    // width of 102, the gap takes 2 and usable is 100, so the segments are 75 and 25 wide and the
    // second starts at 77.
    const double total = std::max(std::accumulate(weights.begin(), weights.end(), 0.0), 0.001);
    const double gap = n >= 2 ? 2.0 : 0.0;
    const double usable = std::max(width - gap * double(n - 1), 0.0);
    double x = 0;
    for (double weight : weights) {
        const double w = std::max(usable * weight / total, kMinimumWidth);
        result.push_back({x, w});
        x += w + gap;
    }
    return result;
}

QStringList MoodBlendRibbon::animationKey(const QVariantList& segments) {
    QStringList key;
    for (const QVariant& entry : segments) {
        const QVariantMap segment = entry.toMap();
        key << QString::number(wholePercent(segment.value("weight").toDouble())) + QLatin1Char('-') +
                   segment.value("id").toString();
    }
    return key;
}

std::vector<double> MoodBlendRibbon::weights() const {
    std::vector<double> result;
    for (const QVariant& entry : segments_) result.push_back(entry.toMap().value("weight").toDouble());
    return result;
}

void MoodBlendRibbon::setSegments(const QVariantList& segments) {
    if (segments == segments_) return;
    const QStringList key = animationKey(segments);
    // The first list has nothing on screen to glide from, so it is shown at once.
    const bool glide = !reduceMotion_ && key != key_ && !shownWeights_.empty();
    // Taken from what is on screen, so a glide interrupted halfway continues from there without a
    // jump.
    fromWeights_ = shownWeights_;
    segments_ = segments;
    key_ = key;
    // Starting an animation that is already running does nothing, so it is stopped first to begin
    // again at 0.
    glide_.stop();
    if (glide) {
        glide_.start();
    } else {
        shownWeights_ = weights();
    }
    emit segmentsChanged();
    update();
}

void MoodBlendRibbon::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    const double h = height();
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(0, 0, width(), h), h / 2, h / 2);
    if (shownWeights_.empty()) {
        painter->fillPath(capsule, emptyFill_);
        return;
    }
    painter->setClipPath(capsule);  // many minimum-width segments may run past the end
    const std::vector<Segment> parts = layout(shownWeights_, width());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        QColor colour = k == 0 ? primary_ : k == 1 ? secondary_ : primary_;
        if (k >= 2) colour.setAlphaF(0.45f);
        painter->setBrush(colour);
        painter->drawRoundedRect(QRectF(parts[k].x, 0, parts[k].width, h), 4, 4);
    }
}

}  // namespace orvane::ui
