import QtQuick
import QtQuick.Controls

// A borderless button: a face (text or symbol) and an optional tooltip.
AbstractButton {
    id: control
    property string tip
    property string accessibleName
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    Accessible.name: accessibleName.length > 0 ? accessibleName : text
    opacity: enabled ? (pressed ? 0.6 : 1) : 0.35
    ToolTip.visible: tip.length > 0 && hovered
    ToolTip.delay: 600
    ToolTip.text: tip
}
