/*
 * Paints a centred row of rounded bars. For each repaint, paint takes the meter's levels if the
 * item is moving, and barHeights turns them, the weights and the playing state into heights.
 * Nothing is kept between frames, so any smoothing has to come from the levels themselves.
 */
#include "UI/Painted/MiniWaveformView.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

namespace orvane::ui {

MiniWaveformView::MiniWaveformView(QQuickItem* parent) : ClockedPaintedItem(parent) {}

std::vector<double> MiniWaveformView::barHeights(const std::vector<double>& levels,
                                                 const std::vector<double>& staticWeights, int barCount, bool playing,
                                                 bool ducked, bool reduceMotion) {
    // A negative barCount becomes 0, and the count stays within the weights, so staticWeights[i]
    // is in range below; levels may be shorter and has its own check.
    const std::size_t count = std::min<std::size_t>(std::max(barCount, 0), staticWeights.size());
    std::vector<double> heights(count, 3.5);
    if (!playing) return heights;
    for (std::size_t i = 0; i < count; ++i) {
        if (reduceMotion) {
            // A weight of 1.0 gives 12, or 8.15 when ducked.
            heights[i] = staticWeights[i] * 7 * (ducked ? 0.45 : 1.0) + 5;
        } else {
            const double a = i < levels.size() ? levels[i] : 0.0;
            // The exponent below 1 lifts quiet levels: 0.5 becomes about 0.55.
            const double b = std::pow(std::clamp(a, 0.0, 1.0), 0.85);
            // Level 1 with weight 1 sums to 1.03 and is cut to 1, for a height of 18; level 0 with
            // the same weight still gives 4.66.
            heights[i] = std::min(0.95 * b + 0.08 * staticWeights[i], 1.0) * 14.5 + 3.5;
        }
    }
    return heights;
}

double MiniWaveformView::barOpacity(bool playing, bool ducked) {
    if (!playing) return 0.35;
    return ducked ? 0.55 : 0.95;
}

void MiniWaveformView::setLevelsProvider(LevelMeter* meter) {
    if (meter == meter_) return;
    meter_ = meter;
    emit appearanceChanged();
}

void MiniWaveformView::paint(QPainter* painter) {
    // The meter is read only for a live frame.
    const bool live = moving();
    const std::vector<double> levels = live && meter_ ? meter_->levels() : std::vector<double>{};
    const std::vector<double> weights(staticWeights_.begin(), staticWeights_.end());
    const std::vector<double> heights = barHeights(levels, weights, barCount_, isPlaying(), isDucked(), reduceMotion());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    QColor fill = accent_;
    fill.setAlphaF(float(barOpacity(isPlaying(), isDucked())));
    painter->setBrush(fill);
    // Five bars take 5 * 2.5 + 4 * 2 = 20.5. The max keeps the unsigned size from wrapping around
    // when there are no bars.
    const double rowWidth = double(heights.size()) * kBarWidth + double(std::max<std::size_t>(heights.size(), 1) - 1) * kBarSpacing;
    double x = (width() - rowWidth) / 2;
    for (double h : heights) {
        painter->drawRoundedRect(QRectF(x, (height() - h) / 2, kBarWidth, h), kBarWidth / 2, kBarWidth / 2);
        x += kBarWidth + kBarSpacing;
    }
}

}  // namespace orvane::ui
