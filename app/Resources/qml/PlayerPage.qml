import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.UI

// The player: station, transport, volume, mood, the timers and Duck on Calls.
ColumnLayout {
    id: page
    required property PopoverModel popover
    property PanelColors colors
    spacing: 10
    StationHeaderCard { colors: page.colors; popover: page.popover; reduceMotion: page.popover.reduceMotion }
    TransportSection { colors: page.colors; popover: page.popover; reduceMotion: page.popover.reduceMotion }
    VolumeSection { colors: page.colors; popover: page.popover }
    Divider { tint: page.colors.divider }
    MoodSection { colors: page.colors; popover: page.popover }
    // A station file that does not load, named with its place (the whole text on hover).
    RowLayout {
        objectName: "stationProblemNotice"
        Layout.fillWidth: true
        visible: page.popover.stationProblem !== ""
        spacing: 5
        HoverHandler { id: problemHover }
        ToolTip.visible: problemHover.hovered
        ToolTip.delay: 400
        ToolTip.text: page.popover.stationProblem
        Symbol { Layout.alignment: Qt.AlignTop; name: "exclamationmark.triangle.fill"; color: page.colors.orange; side: 11 }
        Text {
            Layout.fillWidth: true
            text: page.popover.stationProblem
            color: page.colors.orange
            font.pixelSize: page.colors.caption2
            elide: Text.ElideRight
        }
    }
    Item { Layout.fillHeight: true }
    Divider { tint: page.colors.divider }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TimerMenuButton {
                objectName: "sleepTimer"
                title: "Stop After"
                symbolName: "moon.stars"
                activeText: page.popover.sleepText
                presets: [15, 30, 60, 90]
                accent: page.popover.primary
                colors: page.colors
                onChosen: (minutes) => page.popover.setSleepMinutes(minutes)
            }
            TimerMenuButton {
                objectName: "focusSession"
                title: "Focus Session"
                symbolName: "timer.circle"
                activeText: page.popover.focusText
                presets: [25, 50, 90]
                offLabel: "End Session"
                accent: page.popover.primary
                colors: page.colors
                onChosen: (minutes) => page.popover.startFocusMinutes(minutes)
            }
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: duckRow.implicitHeight
            HoverHandler { id: duckHover }
            ToolTip.visible: duckHover.hovered
            ToolTip.delay: 600
            ToolTip.text: "Automatically lower Orvane while your microphone is in use."
            RowLayout {
                id: duckRow
                anchors.fill: parent
                Text { text: "Duck on Calls"; color: page.colors.ink; font.pixelSize: page.colors.callout }
                Item { Layout.fillWidth: true }
                MiniSwitch {
                    reduceMotion: page.popover.reduceMotion
                    accent: page.popover.primary
                    track: page.colors.faded(page.colors.ink, 0.18)
                    checked: page.popover.autoDuckOnMic
                    Accessible.name: "Duck on Calls"
                    onToggled: page.popover.setAutoDuckOnMic(checked)
                }
            }
        }
        NavRowButton {
            objectName: "detailsRow"
            title: "Details"
            trailing: page.popover.detailsTrailing
            colors: page.colors
            onClicked: page.popover.navigate("details")
        }
    }
}
