import QtQuick

// The What's New window's disclosure row: a chevron that turns when open, "Earlier
// Releases" and the number of them, on the title's baseline.
Row {
    id: label
    property bool open
    property string count
    property PanelColors colors
    spacing: 6
    Symbol {
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron.right"; color: label.colors.inkSecondary; side: 10
        rotation: label.open ? 90 : 0
    }
    Text {
        id: title
        text: "Earlier Releases"
        color: label.colors.inkSecondary
        font.pixelSize: label.colors.callout
        font.weight: Font.Medium
    }
    Text {
        objectName: "earlierCount"
        anchors.baseline: title.baseline
        text: label.count
        color: label.colors.inkTertiary
        font.pixelSize: label.colors.caption
    }
}
