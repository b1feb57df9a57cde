import QtQuick
import QtQuick.Layouts

// The row that starts each subpage and leads back to the player.
RowLayout {
    id: header
    property string title
    property color accent
    property PanelColors colors
    signal back()
    Layout.fillWidth: true
    spacing: 6
    PlainButton {
        id: backButton
        accessibleName: "Back to Player"
        implicitWidth: contentItem.implicitWidth
        implicitHeight: contentItem.implicitHeight
        onClicked: header.back()
        contentItem: Row {
            spacing: 3
            Symbol { name: "chevron.left"; color: header.accent; side: 10; anchors.verticalCenter: parent.verticalCenter }
            Text { text: "Back"; color: header.accent; font.pixelSize: header.colors.callout }
        }
        Shortcut { sequence: "Escape"; onActivated: header.back() }
    }
    Item { Layout.fillWidth: true }
    Text { text: header.title; color: header.colors.ink; font.pixelSize: header.colors.headline; font.bold: true }
    Item { Layout.fillWidth: true }
    // Keeps the title centred.
    Text { text: "Back"; opacity: 0; font.pixelSize: header.colors.callout; leftPadding: 13; Accessible.ignored: true }
}
