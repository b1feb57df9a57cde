/*
 * Turns a symbol name into an icon or a tinted image. A fixed table maps the name to a theme icon
 * name, and icon() goes through that table first, so a symbol missing from it gets no icon even if
 * artwork for it is bundled. image() builds on icon() and uses only the shape's coverage, which
 * makes theme and bundled icons come out in the same colour.
 */
#include "UI/Painted/SymbolIcons.h"

#include <array>
#include <cmath>
#include <utility>

#include <QFile>
#include <QPainter>

namespace orvane::ui {

namespace {

// The size must be raised with each new row: too many rows do not compile, and too few leave null
// names at the end. Several symbols may share a theme name, as "waveform" and "radio" do, which is
// why bundled files are named after the symbol.
constexpr std::array<std::pair<const char*, const char*>, 32> kTable{{
    {"play.fill", "media-playback-start-symbolic"},
    {"pause.fill", "media-playback-pause-symbolic"},
    {"backward.fill", "media-skip-backward-symbolic"},
    {"forward.fill", "media-skip-forward-symbolic"},
    {"speaker.fill", "audio-volume-medium-symbolic"},
    {"speaker.slash.fill", "audio-volume-muted-symbolic"},
    {"speaker.wave.3.fill", "audio-volume-high-symbolic"},
    {"mic.fill", "audio-input-microphone-symbolic"},
    {"chevron.right", "go-next-symbolic"},
    {"chevron.left", "go-previous-symbolic"},
    {"checkmark", "object-select-symbolic"},
    {"sparkles", "starred-symbolic"},
    {"heart", "emblem-favorite-symbolic"},
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"pause.circle", "media-playback-pause-symbolic"},
    {"waveform", "audio-x-generic-symbolic"},
    {"hourglass", "content-loading-symbolic"},
    {"arrow.triangle.2.circlepath", "view-refresh-symbolic"},
    {"radio", "audio-x-generic-symbolic"},
    // The release notes' highlights and the What's New footer.
    {"cup.and.saucer", "emoji-food-symbolic"},
    {"sparkles.rectangle.stack", "starred-symbolic"},
    {"menubar.rectangle", "preferences-desktop-display-symbolic"},
    {"music.note.list", "media-playlist-consecutive-symbolic"},
    {"slider.horizontal.3", "audio-card-symbolic"},
    {"sun.haze", "display-brightness-symbolic"},
    {"bolt.fill", "power-profile-performance-symbolic"},
    {"cpu", "computer-symbolic"},
    {"arrow.down.circle", "folder-download-symbolic"},
    {"dial.medium", "multimedia-volume-control-symbolic"},
    // The sleep timer and the focus session.
    {"moon.stars", "weather-clear-night-symbolic"},
    {"timer.circle", "alarm-symbolic"},
}};

}  // namespace

QString SymbolIcons::freedesktopName(const QString& symbol) {
    for (const auto& [name, themeName] : kTable) {
        if (symbol == QLatin1String(name)) return QString::fromLatin1(themeName);
    }
    return {};
}

QStringList SymbolIcons::symbols() {
    QStringList names;
    for (const auto& entry : kTable) names << QString::fromLatin1(entry.first);
    return names;
}

QString SymbolIcons::bundledPath(const QString& symbol) {
    return QStringLiteral(":/symbols/") + symbol + QStringLiteral(".svg");
}

QIcon SymbolIcons::icon(const QString& symbol) {
    const QString themeName = freedesktopName(symbol);
    if (themeName.isEmpty()) return {};
    if (QIcon::hasThemeIcon(themeName)) return QIcon::fromTheme(themeName);
    // A QIcon made from a path is not null even when the file is absent, so the file is checked
    // first to keep the null result meaningful.
    return QFile::exists(bundledPath(symbol)) ? QIcon(bundledPath(symbol)) : QIcon();
}

QImage SymbolIcons::image(const QString& symbol, double points, double devicePixelRatio, const QColor& color) {
    // 16 points at a ratio of 1.25 give 20 pixels. At least one pixel is kept, because a painter
    // cannot open on an empty image.
    const int side = std::max(1, int(std::lround(points * devicePixelRatio)));
    QImage result(side, side, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    const QIcon source = icon(symbol);
    if (!source.isNull()) {
        QPainter painter(&result);
        painter.drawPixmap(0, 0, source.pixmap(QSize(side, side), 1.0));
        // SourceIn keeps the alpha already drawn and replaces the colour: a pixel covered by half
        // ends up with half the tint's alpha.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), color);
    }
    // Set only after drawing, since a painter on an image with a ratio would scale the pixel
    // coordinates used above. An unknown symbol also gets here, as a transparent image of the full
    // size.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

}  // namespace orvane::ui
