pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.UI

// The station list: one row per station, the current one tinted and checked.
ColumnLayout {
    id: page
    property PanelColors colors
    required property PopoverModel popover
    spacing: 8
    SubpageHeader { title: "Stations"; accent: page.popover.primary; colors: page.colors; onBack: page.popover.navigate("player") }
    Divider { tint: page.colors.divider }
    ScrollView {
        id: scroll
        objectName: "stationScroll"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AsNeeded
        Column {
            width: scroll.availableWidth
            spacing: 2
            Repeater {
                model: page.popover.stationRows
                AbstractButton {
                    id: row
                    required property var modelData
                    objectName: "stationRow-" + row.modelData.id
                    readonly property bool selected: row.modelData.id === page.popover.selectedStation
                    readonly property bool highlighted: page.popover.hoveredStation === row.modelData.id
                    width: parent.width
                    hoverEnabled: true
                    focusPolicy: Qt.NoFocus
                    padding: 0
                    leftPadding: 8; rightPadding: 8; topPadding: 6; bottomPadding: 6
                    Accessible.name: row.modelData.name + ", " + row.modelData.frequency + " FM"
                    Accessible.selected: selected
                    onHoveredChanged: hovered ? page.popover.hoverEntered(row.modelData.id) : page.popover.hoverExited(row.modelData.id)
                    onClicked: page.popover.chooseStation(row.modelData.id)
                    background: Rectangle {
                        objectName: "tint"
                        radius: 6
                        color: row.selected ? page.colors.faded(row.modelData.primary, 0.16)
                             : row.highlighted ? page.colors.faded(row.modelData.primary, 0.08) : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        Rectangle {
                            Layout.alignment: Qt.AlignTop
                            Layout.topMargin: 5
                            implicitWidth: 8; implicitHeight: 8; radius: 4
                            color: row.modelData.primary
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            spacing: 2
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                Text {
                                    text: row.modelData.name
                                    color: page.colors.ink
                                    font.pixelSize: page.colors.callout
                                    font.weight: row.selected ? Font.Medium : Font.Normal
                                }
                                Text {
                                    text: row.modelData.frequency
                                    color: row.selected ? row.modelData.primary : page.colors.inkSecondary
                                    font.pixelSize: page.colors.caption2
                                }
                                Item { Layout.fillWidth: true }
                            }
                            Text {
                                objectName: "description"
                                Layout.fillWidth: true
                                visible: row.modelData.description.length > 0
                                text: row.modelData.description
                                color: page.colors.inkSecondary
                                font.pixelSize: page.colors.caption2
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }
                        }
                        Symbol {
                            objectName: "checkmark"
                            Layout.alignment: Qt.AlignTop
                            Layout.topMargin: 3
                            Layout.leftMargin: 4
                            name: "checkmark"
                            color: row.modelData.primary
                            side: 11
                            opacity: row.selected ? 1 : 0  // keeps its space
                        }
                    }
                }
            }
        }
    }
}
