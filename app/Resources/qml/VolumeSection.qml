import QtQuick
import QtQuick.Layouts
import Orvane.UI

// Mute, volume slider, loud speaker.
RowLayout {
    id: volume
    property PanelColors colors
    required property PopoverModel popover
    Layout.fillWidth: true
    spacing: 8
    PlainButton {
        implicitWidth: 16; implicitHeight: 16
        objectName: "muteButton"
        tip: volume.popover.muted ? "Unmute" : "Mute"
        accessibleName: tip
        onClicked: volume.popover.toggleMute()
        contentItem: Item {
            Symbol { anchors.centerIn: parent; name: volume.popover.muted ? "speaker.slash.fill" : "speaker.fill"; color: volume.colors.inkSecondary; side: 13 }
        }
    }
    SmallSlider {
        objectName: "volumeSlider"
        Layout.fillWidth: true
        accent: volume.popover.primary
        track: volume.colors.faded(volume.colors.ink, 0.14)
        value: volume.popover.volume
        Accessible.name: "Volume"
        Accessible.description: Math.round(volume.popover.volume * 100) + " percent"
        onMoved: volume.popover.pushVolume(value)
    }
    Symbol { name: "speaker.wave.3.fill"; color: volume.colors.inkSecondary; side: 13; Accessible.ignored: true }
}
