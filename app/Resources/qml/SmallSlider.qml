import QtQuick
import QtQuick.Controls

// A compact slider over 0 … 1 in the station's accent colour.
Slider {
    id: control
    property color accent: "steelblue"
    property color track: "#22000000"
    from: 0
    to: 1
    padding: 0
    implicitHeight: 16
    focusPolicy: Qt.NoFocus
    background: Rectangle {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight / 2 - height / 2
        width: control.availableWidth
        height: 4
        radius: 2
        color: control.track
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: control.accent
        }
    }
    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + control.availableHeight / 2 - height / 2
        width: 12
        height: 12
        radius: 6
        color: "white"
        border.color: Qt.rgba(0, 0, 0, 0.22)
        border.width: 0.75
    }
}
