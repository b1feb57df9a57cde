import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A full-width row that leads to a subpage: title, trailing text, chevron.
AbstractButton {
    id: control
    property string title
    property string trailing
    property PanelColors colors
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    Accessible.name: title
    Layout.fillWidth: true
    implicitHeight: contentItem.implicitHeight + 8
    // The highlight reaches 6 points past the text on both sides, so the text lines up
    // with the content around it.
    background: Rectangle {
        x: -6
        width: control.width + 12
        height: control.height
        radius: 6
        color: control.hovered ? control.colors.faded(control.colors.ink, 0.07) : "transparent"
    }
    contentItem: RowLayout {
        anchors.fill: parent
        spacing: 6
        Text { text: control.title; color: control.colors.ink; font.pixelSize: control.colors.callout }
        Item { Layout.fillWidth: true }
        Text {
            visible: control.trailing.length > 0
            text: control.trailing
            color: control.colors.inkSecondary
            font.pixelSize: control.colors.caption
        }
        Symbol { name: "chevron.right"; color: control.colors.inkSecondary; side: 9 }
    }
}
