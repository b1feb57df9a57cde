import QtQuick

// Text whose changes are shown with a short cross-fade (none with reduced motion).
Text {
    id: label
    property bool reduceMotion: false
    onTextChanged: if (!reduceMotion) change.restart()
    SequentialAnimation {
        id: change
        NumberAnimation { target: label; property: "opacity"; to: 0.6; duration: 120; easing.type: Easing.InOutQuad }
        NumberAnimation { target: label; property: "opacity"; to: 1.0; duration: 230; easing.type: Easing.InOutQuad }
    }
}
