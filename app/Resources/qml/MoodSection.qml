pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.UI

// Auto / Manual, then either the manual sliders or the auto mix readout.
ColumnLayout {
    id: mood
    property PanelColors colors
    required property PopoverModel popover
    Layout.fillWidth: true
    spacing: 8

    SegmentedPicker {
        options: ["Auto", "Manual"]
        current: mood.popover.mode
        accent: mood.popover.primary
        colors: mood.colors
        Accessible.name: "Mood Mode"
        onChosen: (option) => mood.popover.chooseMode(option)
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: mood.popover.mode === "Manual"
        spacing: 4
        Repeater {
            model: mood.popover.anchorIDs
            RowLayout {
                id: weightRow
                required property var modelData
                required property int index
                readonly property var row: mood.popover.manualRows[weightRow.index] || ({ name: "", weight: 0, percent: 0 })
                Layout.fillWidth: true
                spacing: 8
                Text {
                    Layout.preferredWidth: 72
                    text: weightRow.row.name
                    color: mood.colors.ink
                    font.pixelSize: mood.colors.caption
                    elide: Text.ElideRight
                }
                SmallSlider {
                    objectName: "weight-" + weightRow.modelData
                    Layout.fillWidth: true
                    accent: mood.popover.primary
                    track: mood.colors.faded(mood.colors.ink, 0.14)
                    value: weightRow.row.weight
                    Accessible.name: weightRow.row.name
                    Accessible.description: weightRow.row.percent + " percent"
                    onMoved: mood.popover.moveManualWeight(weightRow.modelData, value)
                    onPressedChanged: if (!pressed) mood.popover.finishManualWeight()
                }
                Text {
                    Layout.preferredWidth: 34
                    horizontalAlignment: Text.AlignRight
                    text: weightRow.row.percent + "%"
                    color: mood.colors.inkSecondary
                    font.pixelSize: mood.colors.caption
                }
            }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: mood.popover.mode !== "Manual"
        spacing: 8
        MoodBlendRibbon {
            Layout.fillWidth: true
            implicitHeight: 8
            segments: mood.popover.blendSegments
            primary: mood.popover.primary
            secondary: mood.popover.secondary
            emptyFill: mood.colors.quaternaryFill
            reduceMotion: mood.popover.reduceMotion
            Accessible.ignored: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Repeater {
                model: mood.popover.blendSegments
                RowLayout {
                    id: segment
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 7
                    Accessible.name: segment.modelData.name
                    Accessible.description: segment.modelData.percent + " percent"
                    Rectangle {
                        implicitWidth: 6.5; implicitHeight: 6.5; radius: 3.25
                        color: segment.index === 0 ? mood.popover.primary
                             : segment.index === 1 ? mood.popover.secondary : mood.colors.faded(mood.popover.primary, 0.45)
                    }
                    Text { text: segment.modelData.name; color: mood.colors.ink; font.pixelSize: mood.colors.caption; elide: Text.ElideRight; Layout.fillWidth: true }
                    NumericText {
                        reduceMotion: mood.popover.reduceMotion
                        text: segment.modelData.percent + "%"
                        color: mood.colors.inkSecondary
                        font.pixelSize: mood.colors.caption
                    }
                }
            }
        }
        // A notice (preferences that cannot be saved, files that could not be set up) takes the
        // context line's place while it holds; the whole text on hover.
        Text {
            objectName: "contextLine"
            Layout.fillWidth: true
            Layout.topMargin: 2
            visible: text.length > 0
            text: mood.popover.notices.length > 0 ? "\u26A0 " + mood.popover.notices : mood.popover.contextSummary
            color: mood.popover.notices.length > 0 ? mood.colors.orange : mood.colors.inkSecondary
            font.pixelSize: mood.colors.caption
            elide: Text.ElideRight
            maximumLineCount: 1
            HoverHandler { id: contextHover }
            ToolTip.visible: contextHover.hovered && truncated
            ToolTip.delay: 400
            ToolTip.text: text
        }
    }
}
