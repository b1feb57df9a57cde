import QtQuick
import QtQuick.Layouts

Rectangle {
    property color tint: "#20000000"
    Layout.fillWidth: true
    implicitHeight: 1
    color: tint
}
