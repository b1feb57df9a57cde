/*
 * Checks the symbol table from both ends. The first test walks the listed symbols and requires a
 * theme name, an existing artwork file, and pixels that really get drawn and tinted. The second
 * reads the QML views as plain text, pulls out the strings shaped like symbol names and looks each
 * one up in the same table.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "Support/TestSupport.h"
#include "UI/Painted/SymbolIcons.h"
#include "UiTestSupport.h"

namespace orvane::ui {
namespace {

TEST(SymbolIcons, EverySymbolHasAThemeNameAndBundledArtwork) {
    test::uiApplication();
    const QStringList symbols = SymbolIcons::symbols();
    ASSERT_FALSE(symbols.isEmpty());
    EXPECT_EQ(SymbolIcons::freedesktopName("play.fill"), "media-playback-start-symbolic");
    EXPECT_EQ(SymbolIcons::freedesktopName("no.such.symbol"), "");
    EXPECT_TRUE(SymbolIcons::icon("no.such.symbol").isNull());
    for (const QString& symbol : symbols) {
        EXPECT_TRUE(SymbolIcons::freedesktopName(symbol).endsWith("-symbolic")) << symbol.toStdString();
        ASSERT_TRUE(QFile::exists(SymbolIcons::bundledPath(symbol))) << symbol.toStdString();
        // The bundled artwork alone draws something, in the colour asked for.
        const QImage bundled = QIcon(SymbolIcons::bundledPath(symbol)).pixmap(32, 32).toImage();
        EXPECT_GT(test::pixelsUnlike(bundled, QColor(0, 0, 0, 0)), 20) << symbol.toStdString();
        // Size 16 at scale 2.0 gives 16 × 2 = 32 pixels a side, the bounds the pixel loops below
        // rely on.
        const QImage tinted = SymbolIcons::image(symbol, 16, 2.0, QColor(200, 30, 30));
        EXPECT_EQ(tinted.size(), QSize(32, 32));
        bool red = false;
        for (int y = 0; y < 32 && !red; ++y) {
            for (int x = 0; x < 32 && !red; ++x) {
                const QColor c = tinted.pixelColor(x, y);
                // One nearly opaque pixel is enough; the margins leave room for blended edges, and
                // the requested 200, 30, 30 passes them.
                red = c.alpha() > 200 && c.red() > 150 && c.green() < 80;
            }
        }
        EXPECT_TRUE(red) << symbol.toStdString();
    }
}

// A symbol name the views use but the table lacks would show nothing.
TEST(SymbolIcons, TheViewsUseOnlyKnownSymbols) {
    const QDir views(QString::fromStdString((test::sourceDir() / "app/Resources/qml").string()));
    // A quoted lower-case name with at least one dot: "play.fill" matches, "play" and "Play" do
    // not.
    const QRegularExpression symbolName(QStringLiteral("\"([a-z0-9]+(?:\\.[a-z0-9]+)+)\""));
    int seen = 0;
    for (const QString& file : views.entryList({"*.qml"})) {
        QFile qml(views.filePath(file));
        ASSERT_TRUE(qml.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(qml.readAll());
        for (const QString& line : text.split('\n')) {
            if (!line.contains("name:") && !line.contains("? \"")) continue;
            auto matches = symbolName.globalMatch(line);
            while (matches.hasNext()) {
                const QString symbol = matches.next().captured(1);
                ++seen;
                EXPECT_FALSE(SymbolIcons::freedesktopName(symbol).isEmpty())
                    << symbol.toStdString() << " in " << file.toStdString();
            }
        }
    }
    // A missing folder or a pattern that matches nothing would skip the checks above and pass, so
    // a minimum count is required.
    EXPECT_GE(seen, 12);
}

}  // namespace
}  // namespace orvane::ui
