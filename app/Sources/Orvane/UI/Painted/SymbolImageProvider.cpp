/*
 * Splits an image id at its last slash into symbol and colour, then has SymbolIcons draw it in a
 * square of the longer requested side, or 16 pixels without a valid size.
 */
#include "UI/Painted/SymbolImageProvider.h"

#include "UI/Painted/SymbolIcons.h"

namespace orvane::ui {

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString symbol = slash < 0 ? id : id.left(slash);
    // "heart/ff0000" gives "heart" in #ff0000; a missing or unreadable colour falls back to black.
    const QColor colour = slash < 0 ? QColor(Qt::black) : QColor(QLatin1Char('#') + id.mid(slash + 1));
    const int side = requestedSize.isValid() ? std::max(requestedSize.width(), requestedSize.height()) : 16;
    QImage image = SymbolIcons::image(symbol, side, 1.0, colour.isValid() ? colour : QColor(Qt::black));
    if (size) *size = image.size();
    return image;
}

}  // namespace orvane::ui
