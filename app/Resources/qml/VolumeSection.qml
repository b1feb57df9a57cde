import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Mute, volume slider, loud speaker.
RowLayout {
    id: volume
    property PanelColors colors
    Layout.fillWidth: true
    spacing: 8
    PlainButton {
        implicitWidth: 16; implicitHeight: 16
        objectName: "muteButton"
        tip: popover.muted ? "Unmute" : "Mute"
        accessibleName: tip
        onClicked: popover.toggleMute()
        contentItem: Item {
            Symbol { anchors.centerIn: parent; name: popover.muted ? "speaker.slash.fill" : "speaker.fill"; color: volume.colors.inkSecondary; side: 13 }
        }
    }
    SmallSlider {
        objectName: "volumeSlider"
        Layout.fillWidth: true
        accent: popover.primary
        track: volume.colors.faded(volume.colors.ink, 0.14)
        value: popover.volume
        Accessible.name: "Volume"
        Accessible.description: Math.round(popover.volume * 100) + " percent"
        onMoved: popover.pushVolume(value)
    }
    Symbol { name: "speaker.wave.3.fill"; color: volume.colors.inkSecondary; side: 13; Accessible.ignored: true }
}
