import QtQuick
import QtQuick.Controls

// A small on/off switch with no visible label.
Switch {
    id: control
    property color accent: "steelblue"
    property color track: "#33000000"
    property bool reduceMotion: false
    padding: 0
    implicitWidth: 26
    implicitHeight: 15
    focusPolicy: Qt.NoFocus
    indicator: Rectangle {
        implicitWidth: 26
        implicitHeight: 15
        radius: height / 2
        color: control.checked ? control.accent : control.track
        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            anchors.verticalCenter: parent.verticalCenter
            width: 11
            height: 11
            radius: 5.5
            color: "white"
            Behavior on x { enabled: !control.reduceMotion; NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Item {}
}
