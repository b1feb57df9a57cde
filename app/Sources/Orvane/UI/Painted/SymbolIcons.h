#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>

namespace orvane::ui {

// The symbol names the views use ("play.fill", "chevron.right", …) stand for freedesktop
// theme icons; each has a bundled SVG that is used where the theme lacks the icon.
// GUI thread (QIcon).
namespace SymbolIcons {

// The freedesktop icon name for a symbol; empty for an unknown symbol.
QString freedesktopName(const QString& symbol);
// Every symbol of the table.
QStringList symbols();
// The bundled artwork's resource path (":/symbols/<symbol>.svg").
QString bundledPath(const QString& symbol);
// The theme's icon, else the bundled one; a null icon for an unknown symbol.
QIcon icon(const QString& symbol);
// The icon drawn `points` square at `devicePixelRatio` and tinted with `color` (symbols are
// monochrome; the tint replaces their colour and keeps their coverage).
QImage image(const QString& symbol, double points, double devicePixelRatio, const QColor& color);

}  // namespace SymbolIcons

}  // namespace orvane::ui
