import QtQuick

// Text and fill colours of the panel for the current appearance.
QtObject {
    property bool dark: false
    readonly property color panel: dark ? "#242427" : "#f5f4f2"
    readonly property color ink: dark ? "#f2f2f4" : "#1c1c1e"
    readonly property color inkSecondary: dark ? Qt.rgba(0.92, 0.92, 0.96, 0.62) : Qt.rgba(0.24, 0.24, 0.26, 0.66)
    readonly property color inkTertiary: dark ? Qt.rgba(0.92, 0.92, 0.96, 0.36) : Qt.rgba(0.24, 0.24, 0.26, 0.40)
    readonly property color quaternaryFill: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.06)
    readonly property color divider: dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.10)
    readonly property color orange: dark ? "#ff9f0a" : "#f08c00"

    // Named text styles, in points.
    readonly property int headline: 13
    readonly property int subheadline: 12
    readonly property int callout: 12
    readonly property int caption: 10
    readonly property int caption2: 9

    function symbol(name, colour) {
        return "image://symbol/" + name + "/" + colour.toString().substring(1)
    }
    function faded(colour, opacity) {
        return Qt.rgba(colour.r, colour.g, colour.b, colour.a * opacity)
    }
}
