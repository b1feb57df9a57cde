import QtQuick
import QtQuick.Layouts
import Orvane.UI

// The station file the desktop could not open (no editor for it): its path, to copy and
// open by hand. Shown until closed, and again with the next such failure.
Rectangle {
    id: notice
    required property PopoverModel popover
    property PanelColors colors
    property string closedFile: ""
    objectName: "unopenedFileNotice"
    visible: notice.popover.unopenedStationFile !== "" && notice.popover.unopenedStationFile !== notice.closedFile
    implicitHeight: noticeRow.implicitHeight + 16
    radius: 8
    color: notice.colors.panel
    border.color: notice.colors.divider
    Connections {
        target: notice.popover
        function onStatusChanged() { if (notice.popover.unopenedStationFile === "") notice.closedFile = "" }
    }
    MouseArea { anchors.fill: parent }  // the controls under the notice stay out of reach
    RowLayout {
        id: noticeRow
        anchors { fill: parent; leftMargin: 10; rightMargin: 6; topMargin: 8; bottomMargin: 8 }
        spacing: 6
        Symbol { Layout.alignment: Qt.AlignTop; name: "exclamationmark.triangle.fill"; color: notice.colors.orange; side: 11 }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: "No editor opened the file:"
                color: notice.colors.ink
                font.pixelSize: notice.colors.caption
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                text: notice.popover.unopenedStationFile
                color: notice.colors.inkSecondary
                font.pixelSize: notice.colors.caption2
                elide: Text.ElideMiddle
            }
        }
        PlainButton {
            id: copyPath
            objectName: "copyPathButton"
            tip: notice.popover.unopenedStationFile
            text: "Copy Path"
            contentItem: Text {
                text: copyPath.text
                color: notice.popover.primary
                font.pixelSize: notice.colors.caption
                font.weight: Font.DemiBold
            }
            onClicked: notice.popover.copyUnopenedStationFilePath()
        }
        PlainButton {
            objectName: "closeUnopenedFileNotice"
            implicitWidth: 18; implicitHeight: 18
            accessibleName: "Close"
            contentItem: Text {
                text: "\u00d7"
                color: notice.colors.inkSecondary
                font.pixelSize: notice.colors.callout
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: notice.closedFile = notice.popover.unopenedStationFile
        }
    }
}
