import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.UI

// Auto / Manual, then either the manual sliders or the auto mix readout.
ColumnLayout {
    id: mood
    property PanelColors colors
    Layout.fillWidth: true
    spacing: 8

    SegmentedPicker {
        options: ["Auto", "Manual"]
        current: popover.mode
        accent: popover.primary
        colors: mood.colors
        Accessible.name: "Mood Mode"
        onChosen: (option) => popover.chooseMode(option)
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: popover.mode === "Manual"
        spacing: 4
        Repeater {
            model: popover.anchorIDs
            RowLayout {
                readonly property var row: popover.manualRows[index] || ({ name: "", weight: 0, percent: 0 })
                Layout.fillWidth: true
                spacing: 8
                Text {
                    Layout.preferredWidth: 72
                    text: row.name
                    color: mood.colors.ink
                    font.pixelSize: mood.colors.caption
                    elide: Text.ElideRight
                }
                SmallSlider {
                    objectName: "weight-" + modelData
                    Layout.fillWidth: true
                    accent: popover.primary
                    track: mood.colors.faded(mood.colors.ink, 0.14)
                    value: row.weight
                    Accessible.name: row.name
                    Accessible.description: row.percent + " percent"
                    onMoved: popover.moveManualWeight(modelData, value)
                    onPressedChanged: if (!pressed) popover.finishManualWeight()
                }
                Text {
                    Layout.preferredWidth: 34
                    horizontalAlignment: Text.AlignRight
                    text: row.percent + "%"
                    color: mood.colors.inkSecondary
                    font.pixelSize: mood.colors.caption
                }
            }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: popover.mode !== "Manual"
        spacing: 8
        MoodBlendRibbon {
            Layout.fillWidth: true
            implicitHeight: 8
            segments: popover.blendSegments
            primary: popover.primary
            secondary: popover.secondary
            emptyFill: mood.colors.quaternaryFill
            reduceMotion: popover.reduceMotion
            Accessible.ignored: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Repeater {
                model: popover.blendSegments
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 7
                    Accessible.name: modelData.name
                    Accessible.description: modelData.percent + " percent"
                    Rectangle {
                        implicitWidth: 6.5; implicitHeight: 6.5; radius: 3.25
                        color: index === 0 ? popover.primary
                             : index === 1 ? popover.secondary : mood.colors.faded(popover.primary, 0.45)
                    }
                    Text { text: modelData.name; color: mood.colors.ink; font.pixelSize: mood.colors.caption; elide: Text.ElideRight; Layout.fillWidth: true }
                    NumericText {
                        reduceMotion: popover.reduceMotion
                        text: modelData.percent + "%"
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
            text: popover.notices.length > 0 ? "\u26A0 " + popover.notices : popover.contextSummary
            color: popover.notices.length > 0 ? mood.colors.orange : mood.colors.inkSecondary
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
