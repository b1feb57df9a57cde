/*
 * Decides what the tray icon looks like and what its tooltip says, from plain values and without
 * keeping state. computeIconState() reduces a TrayStatus to a kind and a tier, strokeFor() turns
 * these into a path and pen settings, and renderIcon() paints them. computeTooltip() tests the
 * same conditions in the same order, so icon and text agree on which state wins.
 */
#include "UI/Tray/StatusIcon.h"

#include <cmath>
#include <numbers>

#include <QPainter>
#include <QStringList>

#include "UI/Painted/SymbolIcons.h"

namespace orvane::ui {

namespace {

const QString kSeparator = QStringLiteral(" \u00B7 ");

// The amplitude is in points, and the cycles are counted over the whole drawn width.
struct Wave {
    double amplitude;
    double cycles;
};

// Higher tiers are taller and busier. The tallest still fits: 6.8 plus half of the 1.65 pen is
// about 7.6, under the 9 points between the mid line and the edge.
Wave waveForTier(int tier) {
    switch (tier) {
        case 0: return {2.4, 1.0};
        case 1: return {3.6, 1.35};
        case 2: return {4.8, 1.75};
        case 3: return {5.9, 2.15};
        default: return {6.8, 2.55};
    }
}

// A sine of `cycles` periods whose envelope pins both ends to the mid line. The drawing's
// y axis points up from the bottom edge; the path's points down, so the offset is subtracted.
QPainterPath wavePath(Wave wave) {
    // Leaves room for the round line ends, which reach half a pen width past the path.
    constexpr double kInset = 2;
    const double span = StatusIcon::kWidth - 2 * kInset;
    const double mid = StatusIcon::kHeight * 0.5;
    QPainterPath path(QPointF(kInset, mid));
    // Starts at 1 because the path already begins at the point for t = 0.
    for (int i = 1; i <= 96; ++i) {
        const double t = i / 96.0;
        // A power below 1 widens the envelope, so the wave gains height sooner: at t = 0.25 it is
        // about 0.78 instead of 0.71. For tier 0 the offset there is 0.78 * 2.4, about 1.9, which
        // puts y near 7.1, above the mid line at 9.
        const double envelope = std::pow(std::sin(std::numbers::pi * t), 0.72);
        const double offset = envelope * wave.amplitude * std::sin(2 * std::numbers::pi * wave.cycles * t);
        path.lineTo(kInset + span * t, StatusIcon::kHeight - (mid + offset));
    }
    return path;
}

QPainterPath horizontalLine(double from, double to) {
    QPainterPath path(QPointF(from, StatusIcon::kHeight * 0.5));
    path.lineTo(to, StatusIcon::kHeight * 0.5);
    return path;
}

}  // namespace

int StatusIcon::paceTier(double pace) {
    // Not-a-number needs its own test: it fails each comparison below and would end up in tier 4.
    // A bound belongs to the tier above it, so 0.2 gives 1 and 0.5 gives 2.
    if (std::isnan(pace) || pace < 0.2) return 0;
    if (pace < 0.4) return 1;
    if (pace < 0.6) return 2;
    if (pace < 0.8) return 3;
    return 4;
}

// The order is the priority: an error hides everything else, loading hides pause, and a player
// both paused and ducked shows as paused.
IconState StatusIcon::computeIconState(const TrayStatus& s) {
    using Kind = IconState::Kind;
    if (s.connectionError) return IconState::of(Kind::error);
    if (s.isDownloadingModel || !s.ready) return IconState::of(Kind::loading);
    if (s.paused) return IconState::of(Kind::paused);
    if (s.ducked) return IconState::of(Kind::ducked);
    return IconState::playing(paceTier(s.currentPace));
}

QString StatusIcon::computeTooltip(const TrayStatus& s) {
    const QString prefix = QStringLiteral("Orvane") + kSeparator;
    // The error, download and warm-up texts return early, without timers, notices or the click
    // hint.
    if (s.connectionError) return prefix + *s.connectionError;
    if (s.isDownloadingModel) {
        return prefix + (s.downloadMessage.isEmpty() ? QStringLiteral("Downloading model\u2026") : s.downloadMessage);
    }
    if (!s.ready) return prefix + QStringLiteral("Warming up\u2026");
    // Empty parts are skipped so that no separator stands alone; a paused station reads "Orvane ·
    // Jazz · Paused". Timers are added while paused or ducked too.
    QStringList parts{QStringLiteral("Orvane")};
    if (!s.stationName.isEmpty()) parts << s.stationName;
    if (s.paused) {
        parts << QStringLiteral("Paused");
    } else if (s.ducked) {
        parts << QStringLiteral("Ducked (Mic Active)");
    } else {
        if (s.harmonicGuideEnabled && !s.harmonySummary.isEmpty()) parts << s.harmonySummary;
        if (!s.formattedNowPlaying.isEmpty()) parts << s.formattedNowPlaying;
    }
    for (const QString& timer : {s.focusText, s.sleepText}) {
        if (!timer.isEmpty()) parts << timer;
    }
    QString tooltip = parts.join(kSeparator);
    for (const QString& notice : s.notices) tooltip += QLatin1Char('\n') + notice;
    return tooltip + (s.rightClickShowsMenu ? QStringLiteral("\nClick to open \u00B7 Right-click for Play/Pause and more")
                                            : QStringLiteral("\nClick to open \u00B7 Right-click to play/pause"));
}

StatusIcon::Stroke StatusIcon::strokeFor(const IconState& state) {
    using Kind = IconState::Kind;
    switch (state.kind) {
        case Kind::playing: return {wavePath(waveForTier(state.tier)), 1.65, false};
        case Kind::loading: return {horizontalLine(2, kWidth - 4 + 2), 1.6, true};
        case Kind::paused: return {horizontalLine(3, kWidth - 4 + 1), 1.6, false};
        // One low period, flatter than the calmest playing wave (2 against 2.4).
        case Kind::ducked: return {wavePath({2, 1}), 1.55, false};
        case Kind::error: break;
    }
    return {QPainterPath(), 0, false};
}

QImage StatusIcon::renderIcon(const IconState& state, double devicePixelRatio, const QColor& ink) {
    // Rounded up so that a fractional ratio cuts nothing off: at 1.25 the frame of 27.5 by 22.5
    // pixels becomes 28 by 23.
    QImage image(QSize(int(std::ceil(kWidth * devicePixelRatio)), int(std::ceil(kHeight * devicePixelRatio))),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is created, so that all drawing below is in points whatever the
    // ratio.
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage holds uninitialised pixels, so it has to be cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (state.kind == IconState::Kind::error) {
        // The warning symbol, centred in the same frame so the item keeps its width.
        const double side = kHeight;
        const QRectF target((kWidth - side) / 2, 0, side, side);
        painter.drawImage(target, SymbolIcons::image(QStringLiteral("exclamationmark.triangle"), side, devicePixelRatio, ink));
        return image;
    }
    const Stroke stroke = strokeFor(state);
    QPen pen(ink, stroke.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // At a width of 1.6 the pattern is 1.375 on and 1.625 off. The round caps add 0.8 points to
    // each end of a dash, so the visible gap is about 1 point.
    if (stroke.dashed) {
        // Qt measures dashes in line widths.
        pen.setDashPattern({2.2 / stroke.lineWidth, 2.6 / stroke.lineWidth});
        pen.setDashOffset(0);
    }
    painter.setPen(pen);
    painter.drawPath(stroke.path);
    return image;
}

}  // namespace orvane::ui
