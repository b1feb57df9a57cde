import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.UI

// The engine could not start: the error, the way to try again (or the Small model) and Details.
ColumnLayout {
    id: view
    required property PopoverModel popover
    property PanelColors colors
    spacing: 10
    HeaderRow { symbolName: view.popover.symbolName; colors: view.colors; Layout.fillWidth: true }
    Divider { tint: view.colors.divider }
    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        Symbol { Layout.alignment: Qt.AlignTop; name: "exclamationmark.triangle.fill"; color: view.colors.orange; side: 14 }
        Text {
            Layout.fillWidth: true
            text: view.popover.connectionError
            color: view.colors.orange
            font.pixelSize: view.colors.callout
            wrapMode: Text.Wrap
        }
    }
    RowLayout {
        spacing: 8
        Button {
            id: startButton
            objectName: "startEngineButton"
            text: view.popover.errorButtonTitle
            focusPolicy: Qt.NoFocus
            onClicked: view.popover.startEngine()
            contentItem: Text {
                text: startButton.text; color: "white"; font.pixelSize: view.colors.callout; font.weight: Font.Medium
                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                implicitHeight: 24; implicitWidth: 110; radius: 6
                color: startButton.pressed ? Qt.darker(view.popover.primary, 1.15) : view.popover.primary
            }
        }
        Button {
            id: smallButton
            objectName: "useSmallModelButton"
            visible: view.popover.offersSmallModel
            text: "Use the Small model"
            focusPolicy: Qt.NoFocus
            onClicked: view.popover.useSmallModel()
            contentItem: Text {
                text: smallButton.text; color: view.colors.ink; font.pixelSize: view.colors.callout; font.weight: Font.Medium
                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                implicitHeight: 24; implicitWidth: 130; radius: 6
                color: smallButton.pressed ? view.colors.faded(view.colors.ink, 0.2) : view.colors.faded(view.colors.ink, 0.1)
            }
        }
    }
    Item { Layout.fillHeight: true }
    NavRowButton {
        objectName: "errorDetailsRow"
        title: "Details"
        trailing: view.popover.selectedModel
        colors: view.colors
        onClicked: view.popover.navigate("details")
    }
}
