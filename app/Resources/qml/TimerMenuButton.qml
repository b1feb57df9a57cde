pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A compact chip that opens a menu of times, for the sleep timer or the focus session: the
// presets, "Custom…" (a number of minutes) and, while one runs, the way to end it. Off, the
// chip names the control; on, it says what is left, tinted with the station's colour.
AbstractButton {
    id: chip
    property string title
    property string symbolName
    property string activeText  // empty while off
    property var presets: []    // minutes
    property string offLabel: "Off"
    property color accent
    property PanelColors colors
    signal chosen(int minutes)  // 0 ends it
    readonly property bool active: activeText.length > 0

    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    Accessible.name: active ? title + ": " + activeText : title
    Layout.fillWidth: true
    implicitHeight: 20
    background: Rectangle {
        radius: 6
        color: chip.active ? chip.colors.faded(chip.accent, chip.colors.dark ? 0.30 : 0.16)
             : chip.hovered ? chip.colors.faded(chip.colors.ink, 0.10) : chip.colors.quaternaryFill
    }
    contentItem: Item {
        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: 7
            width: parent.width - 14
            spacing: 5
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: chip.symbolName
                color: chip.active ? chip.accent : chip.colors.inkSecondary
                side: 11
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 16
                text: chip.active ? chip.activeText : chip.title
                color: chip.colors.ink
                font.pixelSize: chip.colors.caption
                font.weight: chip.active ? Font.DemiBold : Font.Normal
                elide: Text.ElideRight
            }
        }
    }
    // Above the chip: the chips sit low in the panel.
    onClicked: menu.popup(chip, 0, -menu.implicitHeight - 4)

    // A menu entry in the panel's type and colours.
    component TimeItem: MenuItem {
        id: entry
        implicitWidth: 150
        implicitHeight: 24
        contentItem: Text {
            leftPadding: 10
            text: entry.text
            color: entry.enabled ? chip.colors.ink : chip.colors.inkTertiary
            font.pixelSize: chip.colors.callout
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            x: 4
            width: entry.width - 8
            radius: 5
            color: entry.highlighted && entry.enabled ? chip.colors.faded(chip.accent, 0.22) : "transparent"
        }
    }

    Menu {
        id: menu
        objectName: chip.objectName + "Menu"
        topPadding: 4
        bottomPadding: 4
        background: Rectangle {
            implicitWidth: 150
            radius: 8
            color: chip.colors.panel
            border.color: chip.colors.divider
        }
        TimeItem {
            objectName: chip.objectName + "-off"
            text: chip.offLabel
            enabled: chip.active
            onTriggered: chip.chosen(0)
        }
        MenuSeparator {
            contentItem: Rectangle { implicitHeight: 1; color: chip.colors.divider }
            topPadding: 3
            bottomPadding: 3
        }
        Instantiator {
            model: chip.presets
            delegate: TimeItem {
                id: preset
                required property var modelData
                objectName: chip.objectName + "-" + preset.modelData
                text: preset.modelData + " min"
                onTriggered: chip.chosen(preset.modelData)
            }
            onObjectAdded: (index, object) => menu.insertItem(index + 2, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
        TimeItem {
            objectName: chip.objectName + "-custom"
            text: "Custom\u2026"
            onTriggered: custom.open()
        }
    }

    // A custom time: minus and plus in steps of 5 minutes, then Start.
    Popup {
        id: custom
        objectName: chip.objectName + "Custom"
        y: -implicitHeight - 4
        width: chip.width
        padding: 6
        background: Rectangle {
            radius: 8
            color: chip.colors.panel
            border.color: chip.colors.divider
        }
        // In the popup's own content item (an id in a deferred contentItem would create it at once).
        RowLayout {
            anchors.fill: parent
            spacing: 4
            Item {
                id: minutes
                objectName: chip.objectName + "-minutes"
                property int value: chip.presets.length > 1 ? chip.presets[1] : 30
                visible: false
            }
            PlainButton {
                implicitWidth: 20; implicitHeight: 20
                accessibleName: "Five minutes less"
                enabled: minutes.value > 5
                contentItem: Text { text: "\u2212"; color: chip.colors.ink; font.pixelSize: chip.colors.headline; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                onClicked: minutes.value = Math.max(5, minutes.value - 5)
            }
            Text {
                Layout.fillWidth: true
                text: minutes.value + " min"
                color: chip.colors.ink
                font.pixelSize: chip.colors.callout
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
            }
            PlainButton {
                implicitWidth: 20; implicitHeight: 20
                accessibleName: "Five minutes more"
                enabled: minutes.value < 24 * 60
                contentItem: Text { text: "+"; color: chip.colors.ink; font.pixelSize: chip.colors.headline; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                onClicked: minutes.value = Math.min(24 * 60, minutes.value + 5)
            }
            Button {
                id: start
                objectName: chip.objectName + "-start"
                text: "Start"
                focusPolicy: Qt.NoFocus
                onClicked: {
                    chip.chosen(minutes.value)
                    custom.close()
                }
                contentItem: Text {
                    text: start.text; color: "white"; font.pixelSize: chip.colors.caption; font.weight: Font.Medium
                    horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitHeight: 20; implicitWidth: 44; radius: 5
                    color: start.pressed ? Qt.darker(chip.accent, 1.15) : chip.accent
                }
            }
        }
    }
}
