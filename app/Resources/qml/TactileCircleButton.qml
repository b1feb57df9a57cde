import QtQuick
import Orvane.UI

// A round transport button whose face shrinks a little while held.
PlainButton {
    id: control
    property bool reduceMotion: false
    property alias face: faceItem
    default property alias content: faceItem.data
    opacity: enabled ? 1 : 0.35
    Item {
        id: faceItem
        anchors.fill: parent
        scale: control.pressed ? Tactile.pressedScale : 1
        opacity: control.pressed ? Tactile.pressedOpacity : 1
        Behavior on scale { enabled: !control.reduceMotion; NumberAnimation { duration: Tactile.settleMs; easing.type: Easing.OutBack; easing.overshoot: 0.9 } }
        Behavior on opacity { enabled: !control.reduceMotion; NumberAnimation { duration: Tactile.settleMs } }
    }
}
