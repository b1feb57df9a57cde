import QtQuick
import QtQuick.Layouts

// A label and its value on one line.
RowLayout {
    property string label
    property string value
    property PanelColors colors
    Layout.fillWidth: true
    spacing: 6
    Text { text: parent.label; color: parent.colors.inkSecondary; font.pixelSize: parent.colors.caption }
    Item { Layout.fillWidth: true }
    Text {
        Layout.maximumWidth: 170
        text: parent.value
        color: parent.colors.ink
        font.pixelSize: parent.colors.caption
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
