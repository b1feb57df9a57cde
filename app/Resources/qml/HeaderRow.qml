import QtQuick
import QtQuick.Layouts

// The title row over the download and error views.
RowLayout {
    id: header
    required property string symbolName
    required property PanelColors colors
    spacing: 8
    Symbol { name: header.symbolName; color: header.colors.inkSecondary; side: 15 }
    Text { text: "Orvane"; color: header.colors.ink; font.pixelSize: header.colors.headline; font.bold: true }
    Item { Layout.fillWidth: true }
}
