import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The station list: one row per station, the current one tinted and checked.
ColumnLayout {
    id: page
    property PanelColors colors
    spacing: 8
    SubpageHeader { title: "Stations"; accent: popover.primary; colors: page.colors; onBack: popover.navigate("player") }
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
                model: popover.stationRows
                AbstractButton {
                    id: row
                    objectName: "stationRow-" + modelData.id
                    readonly property bool selected: modelData.id === popover.selectedStation
                    readonly property bool highlighted: popover.hoveredStation === modelData.id
                    width: parent.width
                    hoverEnabled: true
                    focusPolicy: Qt.NoFocus
                    padding: 0
                    leftPadding: 8; rightPadding: 8; topPadding: 6; bottomPadding: 6
                    Accessible.name: modelData.name + ", " + modelData.frequency + " FM"
                    Accessible.selected: selected
                    onHoveredChanged: hovered ? popover.hoverEntered(modelData.id) : popover.hoverExited(modelData.id)
                    onClicked: popover.chooseStation(modelData.id)
                    background: Rectangle {
                        objectName: "tint"
                        radius: 6
                        color: row.selected ? page.colors.faded(modelData.primary, 0.16)
                             : row.highlighted ? page.colors.faded(modelData.primary, 0.08) : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        Rectangle {
                            Layout.alignment: Qt.AlignTop
                            Layout.topMargin: 5
                            implicitWidth: 8; implicitHeight: 8; radius: 4
                            color: modelData.primary
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            spacing: 2
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                Text {
                                    text: modelData.name
                                    color: page.colors.ink
                                    font.pixelSize: page.colors.callout
                                    font.weight: row.selected ? Font.Medium : Font.Normal
                                }
                                Text {
                                    text: modelData.frequency
                                    color: row.selected ? modelData.primary : page.colors.inkSecondary
                                    font.pixelSize: page.colors.caption2
                                }
                                Item { Layout.fillWidth: true }
                            }
                            Text {
                                objectName: "description"
                                Layout.fillWidth: true
                                visible: modelData.description.length > 0
                                text: modelData.description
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
                            color: modelData.primary
                            side: 11
                            opacity: row.selected ? 1 : 0  // keeps its space
                        }
                    }
                }
            }
        }
    }
}
