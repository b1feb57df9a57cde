import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.UI

// The station's name, level bars, live dot, frequency and tuner; a tap opens the list.
AbstractButton {
    id: card
    objectName: "stationCard"
    property PanelColors colors
    required property PopoverModel popover
    property bool reduceMotion: false
    Layout.fillWidth: true
    enabled: card.popover.stationCount > 0
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    leftPadding: 10; rightPadding: 10; topPadding: 8; bottomPadding: 8
    Accessible.name: "Station"
    Accessible.description: card.popover.headerTitle + ", " + card.popover.frequency + " FM"
    onClicked: card.popover.navigate("stations")
    readonly property bool lit: hovered && enabled

    background: Rectangle {
        radius: 10
        color: card.colors.faded(card.popover.primary, card.lit ? 0.16 : 0.10)
        border.width: 0.75
        border.color: card.colors.faded(card.popover.primary, card.lit ? 0.30 : 0.17)
    }
    contentItem: ColumnLayout {
        spacing: 7
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            MiniWaveformView {
                implicitWidth: 22; implicitHeight: 18
                accent: card.popover.primary
                isPlaying: card.popover.isActivelyPlaying
                isDucked: card.popover.ducked
                energy: card.popover.energy
                reduceMotion: card.reduceMotion
                levelsProvider: card.popover.levels
                barCount: 5
                staticWeights: [0.68, 1.0, 0.85, 0.96, 0.62]
            }
            ColumnLayout {
                Layout.fillWidth: true
                // A layout grows no wider than its children unless told; this one takes the room.
                Layout.maximumWidth: Infinity
                spacing: 1
                RowLayout {
                    spacing: 5
                    Text {
                        Layout.maximumWidth: 160
                        text: card.popover.headerTitle
                        color: card.colors.ink
                        font.pixelSize: card.colors.headline
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    LivePulseDot {
                        implicitWidth: 10; implicitHeight: 10
                        color: card.popover.primary
                        idleColor: card.colors.inkSecondary
                        isPlaying: card.popover.isActivelyPlaying
                        isDucked: card.popover.ducked
                        reduceMotion: card.reduceMotion
                    }
                }
                Text {
                    Layout.fillWidth: true
                    visible: card.popover.headerSubtitle.length > 0
                    text: card.popover.headerSubtitle
                    color: card.colors.inkSecondary
                    font.pixelSize: card.colors.caption2
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Item { Layout.minimumWidth: 4 }
            ColumnLayout {
                spacing: 2
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                Row {
                    Layout.alignment: Qt.AlignRight
                    spacing: 3
                    Text {
                        text: card.popover.frequency
                        color: card.popover.primary
                        font.pixelSize: card.colors.caption2
                        font.weight: Font.DemiBold
                    }
                    Symbol { anchors.verticalCenter: parent.verticalCenter; name: "chevron.right"; color: card.colors.inkSecondary; side: 8 }
                }
                Text { Layout.alignment: Qt.AlignRight; text: "FM"; color: card.colors.inkTertiary; font.pixelSize: card.colors.caption2 }
            }
        }
        FMTunerDialView {
            Layout.fillWidth: true
            implicitHeight: 12
            position: card.popover.dialPosition
            accent: card.popover.primary
            tickColor: card.colors.ink
            isPlaying: card.popover.isActivelyPlaying
            tickCount: 25
            Accessible.ignored: true
            Behavior on position {
                enabled: !card.reduceMotion
                NumberAnimation { duration: 420; easing.type: Easing.OutCubic }
            }
        }
    }
}
