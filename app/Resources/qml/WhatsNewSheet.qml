pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.UI

// The What's New window's content, bound to `sheet` (WhatsNewSheet): the featured releases,
// the earlier ones behind a disclosure, and the footer with the update check, the support
// link and the button that closes the window.
Item {
    id: root
    required property WhatsNewSheetModel sheet
    width: 560
    height: 540

    PanelColors { id: theme; dark: root.sheet.dark }
    readonly property color primary: root.sheet.primary
    readonly property color windowBackground: root.sheet.dark ? "#1e1e20" : "#f6f5f3"

    // Backdrop: the window colour under a diagonal wash of the station's colours.
    Rectangle { anchors.fill: parent; color: root.windowBackground }
    Canvas {
        anchors.fill: parent
        property color first: theme.faded(root.sheet.primary, root.sheet.dark ? 0.14 : 0.08)
        property color second: theme.faded(root.sheet.secondary, root.sheet.dark ? 0.05 : 0.03)
        onFirstChanged: requestPaint()
        onSecondChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const g = ctx.createLinearGradient(0, 0, width, height)
            g.addColorStop(0, first)
            g.addColorStop(0.5, second)
            g.addColorStop(1, "transparent")
            ctx.fillStyle = g
            ctx.fillRect(0, 0, width, height)
        }
    }

    Shortcut { sequences: ["Return", "Enter"]; onActivated: root.sheet.dismiss() }
    Shortcut { sequence: "Escape"; onActivated: root.sheet.dismiss() }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.topMargin: 30
            Layout.bottomMargin: 18
            spacing: 16
            Item {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 56
                implicitHeight: 56
                // Shadow: black at 16%, 2 points down.
                Rectangle { x: 0; y: 2; width: 56; height: 56; radius: 12; color: Qt.rgba(0, 0, 0, 0.08) }
                Rectangle { x: 1; y: 3; width: 54; height: 54; radius: 11; color: Qt.rgba(0, 0, 0, 0.08) }
                Image {
                    id: appIcon
                    anchors.fill: parent
                    source: root.sheet.appIcon
                    sourceSize.width: 112; sourceSize.height: 112
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    mipmap: true
                    visible: status === Image.Ready && implicitWidth > 0
                }
                // Without an icon image: a tinted tile with the waveform symbol.
                Rectangle {
                    objectName: "fallbackIcon"
                    anchors.fill: parent
                    radius: 12
                    visible: !appIcon.visible
                    color: theme.faded(root.sheet.primary, 0.18)
                    Symbol { anchors.centerIn: parent; name: "waveform"; color: root.sheet.primary; side: 26 }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "eyebrow"
                    text: root.sheet.eyebrow
                    color: root.sheet.primary
                    font.pixelSize: theme.caption2
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1.3
                }
                Text {
                    text: "What\u2019s New in Orvane"
                    color: theme.ink
                    font.pixelSize: 22
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.fillWidth: true
                    visible: root.sheet.headline.length > 0
                    text: root.sheet.headline
                    color: theme.inkSecondary
                    font.pixelSize: theme.callout
                    wrapMode: Text.Wrap
                }
            }
        }

        Divider { tint: theme.faded(theme.ink, 0.25 * 0.35) }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            ColumnLayout {
                width: scroll.availableWidth
                spacing: 22
                Item { implicitHeight: 0; Layout.topMargin: 0 }
                Repeater {
                    model: root.sheet.featuredSections
                    ReleaseSection { required property var modelData; sheet: root.sheet; section: modelData; colors: theme; Layout.leftMargin: 28; Layout.rightMargin: 28 }
                }
                ColumnLayout {
                    Layout.leftMargin: 28
                    Layout.rightMargin: 28
                    Layout.fillWidth: true
                    visible: root.sheet.earlierSections.length > 0
                    spacing: 0
                    Divider { tint: theme.faded(theme.ink, 0.25 * 0.30); Layout.topMargin: 4 }
                    AbstractButton {
                        id: disclosure
                        objectName: "earlierReleases"
                        Layout.topMargin: 12
                        focusPolicy: Qt.NoFocus
                        checkable: true
                        checked: root.sheet.showEarlierReleases
                        onToggled: root.sheet.showEarlierReleases = checked
                        Accessible.name: "Earlier Releases"
                        contentItem: EarlierReleasesLabel {
                            open: root.sheet.showEarlierReleases
                            count: root.sheet.earlierCount
                            colors: theme
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 14
                        visible: root.sheet.showEarlierReleases
                        spacing: 20
                        Repeater {
                            model: root.sheet.showEarlierReleases ? root.sheet.earlierSections : []
                            ReleaseSection { required property var modelData; sheet: root.sheet; section: modelData; colors: theme }
                        }
                    }
                }
                Item { implicitHeight: 0 }
            }
        }

        Divider { tint: theme.faded(theme.ink, 0.25 * 0.35) }

        // Footer.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            spacing: 12
            PlainButton {
                objectName: "checkForUpdates"
                visible: root.sheet.showsUpdateCheck
                enabled: root.sheet.canCheckForUpdates
                tip: root.sheet.checkForUpdatesTip
                text: "Check for Updates\u2026"
                implicitWidth: contentItem.implicitWidth
                implicitHeight: contentItem.implicitHeight
                onClicked: root.sheet.checkForUpdates()
                contentItem: Row {
                    spacing: 5
                    Symbol { anchors.verticalCenter: parent.verticalCenter; name: "arrow.triangle.2.circlepath"; color: theme.inkSecondary; side: 11 }
                    Text { text: "Check for Updates\u2026"; color: theme.inkSecondary; font.pixelSize: theme.caption; font.weight: Font.Medium }
                }
            }
            Text {
                visible: root.sheet.showsUpdateCheck && root.sheet.showsSupportLink
                text: "\u00B7"; color: theme.inkTertiary; font.pixelSize: theme.caption
            }
            PlainButton {
                objectName: "supportLink"
                visible: root.sheet.showsSupportLink
                tip: "Support Orvane on Ko-fi\u2026"
                text: "Support on Ko-fi"
                implicitWidth: contentItem.implicitWidth
                implicitHeight: contentItem.implicitHeight
                onClicked: root.sheet.openSupportLink()
                contentItem: Row {
                    spacing: 5
                    Symbol { anchors.verticalCenter: parent.verticalCenter; name: "cup.and.saucer"; color: theme.inkSecondary; side: 11 }
                    Text { text: "Support on Ko-fi"; color: theme.inkSecondary; font.pixelSize: theme.caption; font.weight: Font.Medium }
                }
            }
            Item { Layout.fillWidth: true }
            Button {
                id: dismissButton
                objectName: "dismissButton"
                text: root.sheet.dismissTitle
                focusPolicy: Qt.NoFocus
                onClicked: root.sheet.dismiss()
                contentItem: Text {
                    text: dismissButton.text; color: "white"; font.pixelSize: theme.callout; font.weight: Font.Medium
                    horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitHeight: 26; implicitWidth: 86; radius: 7
                    color: dismissButton.pressed ? Qt.darker(root.sheet.primary, 1.15) : root.sheet.primary
                }
            }
        }
    }
}
