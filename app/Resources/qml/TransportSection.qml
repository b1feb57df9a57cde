pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.UI

// What plays, the status line, and previous / play-pause / next.
RowLayout {
    id: transport
    property PanelColors colors
    required property PopoverModel popover
    property bool reduceMotion: false
    Layout.fillWidth: true
    spacing: 8

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            BusyIndicator {
                visible: !transport.popover.ready && !transport.reduceMotion
                running: visible
                implicitWidth: 14; implicitHeight: 14
                padding: 0
            }
            // The same message, standing still.
            Symbol {
                visible: !transport.popover.ready && transport.reduceMotion
                name: "hourglass"
                color: transport.colors.inkSecondary
                side: 12
            }
            NumericText {
                Layout.fillWidth: true
                reduceMotion: transport.reduceMotion
                text: transport.popover.formattedNowPlaying
                color: transport.colors.ink
                font.pixelSize: transport.colors.subheadline
                font.weight: Font.Medium
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Rectangle {
            visible: transport.popover.statusKind === "ducked"
            implicitWidth: badge.implicitWidth + 12
            implicitHeight: badge.implicitHeight + 4
            radius: height / 2
            color: transport.colors.faded(transport.colors.orange, 0.14)
            Row {
                id: badge
                anchors.centerIn: parent
                spacing: 3
                Symbol { anchors.verticalCenter: parent.verticalCenter; name: "mic.fill"; color: transport.colors.orange; side: 9 }
                Text { text: transport.popover.statusText; color: transport.colors.orange; font.pixelSize: transport.colors.caption2; font.weight: Font.Medium }
            }
        }
        Text {
            Layout.fillWidth: true
            visible: transport.popover.statusKind === "paused" || transport.popover.statusKind === "ready"
            text: transport.popover.statusText
            color: transport.colors.inkSecondary
            font.pixelSize: transport.colors.caption
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    Row {
        spacing: 4
        TactileCircleButton {
            width: 24; height: 24
            anchors.verticalCenter: parent.verticalCenter
            reduceMotion: transport.reduceMotion
            enabled: transport.popover.stationCount >= 2
            objectName: "previousButton"
            tip: "Previous Station"
            accessibleName: "Previous Station"
            onClicked: transport.popover.stepStation(-1)
            Symbol { anchors.centerIn: parent; name: "backward.fill"; color: transport.colors.inkSecondary; side: 11 }
        }
        TactileCircleButton {
            id: play
            objectName: "playButton"
            width: 32; height: 32
            reduceMotion: transport.reduceMotion
            enabled: transport.popover.ready
            tip: transport.popover.paused ? "Play (Ctrl+P)" : "Pause (Ctrl+P)"
            accessibleName: transport.popover.paused ? "Play" : "Pause"
            onClicked: transport.popover.togglePlayback()
            // A soft shadow while playing: rings of the accent, fading outward.
            Repeater {
                model: transport.popover.isActivelyPlaying ? 3 : 0
                Rectangle {
                    id: ring
                    required property int index
                    x: -ring.index * 2; y: 2 - ring.index * 2
                    width: play.width + ring.index * 4; height: width
                    radius: width / 2
                    color: transport.colors.faded(transport.popover.primary, 0.32 / 3)
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: transport.popover.paused ? transport.colors.faded(transport.colors.inkSecondary, 0.45) : transport.popover.primary
            }
            Symbol { anchors.centerIn: parent; name: transport.popover.paused ? "play.fill" : "pause.fill"; color: "white"; side: 13 }
        }
        TactileCircleButton {
            width: 24; height: 24
            anchors.verticalCenter: parent.verticalCenter
            reduceMotion: transport.reduceMotion
            enabled: transport.popover.stationCount >= 2
            objectName: "nextButton"
            tip: "Next Station"
            accessibleName: "Next Station"
            onClicked: transport.popover.stepStation(1)
            Symbol { anchors.centerIn: parent; name: "forward.fill"; color: transport.colors.inkSecondary; side: 11 }
        }
    }
    Shortcut { sequence: "Ctrl+P"; enabled: transport.popover.ready; onActivated: transport.popover.togglePlayback() }
}
