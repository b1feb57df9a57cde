#pragma once

#include <QQuickImageProvider>

namespace orvane::ui {

// Serves "image://symbol/<symbol>/<rrggbb or aarrggbb>" to QML: the symbol's theme icon (or
// bundled artwork) tinted with that colour. Called by the QML engine on the GUI thread.
class SymbolImageProvider : public QQuickImageProvider {
public:
    SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace orvane::ui
