pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Two or more mutually exclusive options in one rounded frame.
Rectangle {
    id: picker
    property var options: []
    property string current
    property color accent
    property PanelColors colors
    signal chosen(string option)
    Layout.fillWidth: true
    implicitHeight: 22
    radius: 6
    color: colors.quaternaryFill
    Row {
        anchors.fill: parent
        anchors.margins: 2
        Repeater {
            model: picker.options
            AbstractButton {
                id: option
                required property var modelData
                width: (picker.width - 4) / picker.options.length
                height: picker.height - 4
                focusPolicy: Qt.NoFocus
                objectName: "option-" + option.modelData
                Accessible.name: option.modelData
                background: Rectangle {
                    radius: 5
                    color: option.modelData === picker.current ? (picker.colors.dark ? Qt.rgba(1, 1, 1, 0.16) : "white") : "transparent"
                    border.color: option.modelData === picker.current ? Qt.rgba(0, 0, 0, 0.08) : "transparent"
                }
                contentItem: Text {
                    text: option.modelData
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: picker.colors.caption
                    font.weight: option.modelData === picker.current ? Font.DemiBold : Font.Normal
                    color: picker.colors.ink
                }
                onClicked: picker.chosen(option.modelData)
            }
        }
    }
}
