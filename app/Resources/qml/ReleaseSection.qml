pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvane.UI

// One release in the What's New window: an optional version header and its highlights.
ColumnLayout {
    id: release
    required property WhatsNewSheetModel sheet
    property var section
    property PanelColors colors
    Layout.fillWidth: true
    spacing: 14

    RowLayout {
        visible: release.section.showVersionHeader
        spacing: 8
        Text {
            id: versionText
            text: "Version " + release.section.version
            color: release.colors.ink
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        Text {
            Layout.alignment: Qt.AlignBaseline
            text: release.section.date
            color: release.colors.inkSecondary
            font.pixelSize: release.colors.caption
        }
    }

    Repeater {
        model: release.section.highlights
        RowLayout {
            id: highlight
            required property var modelData
            Layout.fillWidth: true
            spacing: 13
            // Reads the palette and the scheme so the colour follows them.
            readonly property color badge: { release.sheet.primary; release.sheet.dark; return release.sheet.badgeColor(highlight.modelData.kind) }
            Rectangle {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                implicitWidth: 34
                implicitHeight: 34
                radius: 9
                color: release.colors.faded(highlight.badge, release.sheet.dark ? 0.20 : 0.12)
                Symbol { anchors.centerIn: parent; name: highlight.modelData.symbol; color: highlight.badge; side: 16 }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                RowLayout {
                    spacing: 7
                    Text {
                        text: highlight.modelData.title
                        color: release.colors.ink
                        font.pixelSize: release.colors.callout
                        font.weight: Font.DemiBold
                    }
                    Rectangle {
                        implicitWidth: kindText.implicitWidth + 12
                        implicitHeight: kindText.implicitHeight + 3
                        radius: height / 2
                        color: release.colors.faded(highlight.badge, release.sheet.dark ? 0.22 : 0.12)
                        Text {
                            id: kindText
                            anchors.centerIn: parent
                            text: highlight.modelData.kind
                            color: highlight.badge
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                        }
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: highlight.modelData.detail
                    color: release.colors.inkSecondary
                    font.pixelSize: release.colors.callout
                    wrapMode: Text.Wrap
                    lineHeightMode: Text.FixedHeight
                    lineHeight: font.pixelSize + 6
                }
            }
        }
    }
}
