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
    onClicked: menu.popup(chip, 0, chip.height + 2)

    Menu {
        id: menu
        objectName: chip.objectName + "Menu"
        MenuItem {
            objectName: chip.objectName + "-off"
            text: chip.offLabel
            enabled: chip.active
            onTriggered: chip.chosen(0)
        }
        MenuSeparator {}
        Instantiator {
            model: chip.presets
            delegate: MenuItem {
                objectName: chip.objectName + "-" + modelData
                text: modelData + " min"
                onTriggered: chip.chosen(modelData)
            }
            onObjectAdded: (index, object) => menu.insertItem(index + 2, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
        MenuItem {
            objectName: chip.objectName + "-custom"
            text: "Custom\u2026"
            onTriggered: custom.open()
        }
    }

    Popup {
        id: custom
        objectName: chip.objectName + "Custom"
        y: chip.height + 2
        width: chip.width
        padding: 8
        modal: false
        background: Rectangle {
            radius: 8
            color: chip.colors.panel
            border.color: chip.colors.divider
        }
        contentItem: RowLayout {
            spacing: 6
            SpinBox {
                id: minutes
                objectName: chip.objectName + "-minutes"
                Layout.fillWidth: true
                from: 1
                to: 24 * 60
                editable: true
                value: chip.presets.length > 1 ? chip.presets[1] : 30
                textFromValue: (value) => value + " min"
                valueFromText: (text) => parseInt(text)
                Accessible.name: chip.title + " minutes"
            }
            Button {
                objectName: chip.objectName + "-start"
                text: "Start"
                focusPolicy: Qt.NoFocus
                onClicked: {
                    chip.chosen(minutes.value)
                    custom.close()
                }
            }
        }
    }
}
