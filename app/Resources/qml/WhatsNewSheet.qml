import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The What's New window's content, bound to `sheet` (WhatsNewSheet): the featured releases,
// the earlier ones behind a disclosure, and the footer with the update check, the support
// link and the button that closes the window.
Item {
    id: root
    width: 560
    height: 540

    PanelColors { id: theme; dark: sheet.dark }
    readonly property color primary: sheet.primary
    readonly property color windowBackground: sheet.dark ? "#1e1e20" : "#f6f5f3"

    // Backdrop: the window colour under a diagonal wash of the station's colours.
    Rectangle { anchors.fill: parent; color: root.windowBackground }
    Canvas {
        anchors.fill: parent
        property color first: theme.faded(sheet.primary, sheet.dark ? 0.14 : 0.08)
        property color second: theme.faded(sheet.secondary, sheet.dark ? 0.05 : 0.03)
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

    Shortcut { sequences: ["Return", "Enter"]; onActivated: sheet.dismiss() }
    Shortcut { sequence: "Escape"; onActivated: sheet.dismiss() }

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
                    source: sheet.appIcon
                    sourceSize: Qt.size(112, 112)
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
                    color: theme.faded(sheet.primary, 0.18)
                    Symbol { anchors.centerIn: parent; name: "waveform"; color: sheet.primary; side: 26 }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "eyebrow"
                    text: sheet.eyebrow
                    color: sheet.primary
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
                    visible: sheet.headline.length > 0
                    text: sheet.headline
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
                    model: sheet.featuredSections
                    ReleaseSection { section: modelData; colors: theme; Layout.leftMargin: 28; Layout.rightMargin: 28 }
                }
                ColumnLayout {
                    Layout.leftMargin: 28
                    Layout.rightMargin: 28
                    Layout.fillWidth: true
                    visible: sheet.earlierSections.length > 0
                    spacing: 0
                    Divider { tint: theme.faded(theme.ink, 0.25 * 0.30); Layout.topMargin: 4 }
                    AbstractButton {
                        id: disclosure
                        objectName: "earlierReleases"
                        Layout.topMargin: 12
                        focusPolicy: Qt.NoFocus
                        checkable: true
                        checked: sheet.showEarlierReleases
                        onToggled: sheet.showEarlierReleases = checked
                        Accessible.name: "Earlier Releases"
                        contentItem: Row {
                            spacing: 6
                            Symbol {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "chevron.right"; color: theme.inkSecondary; side: 10
                                rotation: sheet.showEarlierReleases ? 90 : 0
                            }
                            Text {
                                id: earlierLabel
                                text: "Earlier Releases"
                                color: theme.inkSecondary
                                font.pixelSize: theme.callout
                                font.weight: Font.Medium
                            }
                            Text {
                                objectName: "earlierCount"
                                anchors.baseline: earlierLabel.baseline
                                text: sheet.earlierCount
                                color: theme.inkTertiary
                                font.pixelSize: theme.caption
                            }
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 14
                        visible: sheet.showEarlierReleases
                        spacing: 20
                        Repeater {
                            model: sheet.showEarlierReleases ? sheet.earlierSections : []
                            ReleaseSection { section: modelData; colors: theme }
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
                visible: sheet.showsUpdateCheck
                enabled: sheet.canCheckForUpdates
                tip: sheet.checkForUpdatesTip
                text: "Check for Updates\u2026"
                implicitWidth: checkRow.implicitWidth
                implicitHeight: checkRow.implicitHeight
                onClicked: sheet.checkForUpdates()
                contentItem: Row {
                    id: checkRow
                    spacing: 5
                    Symbol { anchors.verticalCenter: parent.verticalCenter; name: "arrow.triangle.2.circlepath"; color: theme.inkSecondary; side: 11 }
                    Text { text: "Check for Updates\u2026"; color: theme.inkSecondary; font.pixelSize: theme.caption; font.weight: Font.Medium }
                }
            }
            Text {
                visible: sheet.showsUpdateCheck && sheet.showsSupportLink
                text: "\u00B7"; color: theme.inkTertiary; font.pixelSize: theme.caption
            }
            PlainButton {
                objectName: "supportLink"
                visible: sheet.showsSupportLink
                tip: "Support Orvane on Ko-fi\u2026"
                text: "Support on Ko-fi"
                implicitWidth: supportRow.implicitWidth
                implicitHeight: supportRow.implicitHeight
                onClicked: sheet.openSupportLink()
                contentItem: Row {
                    id: supportRow
                    spacing: 5
                    Symbol { anchors.verticalCenter: parent.verticalCenter; name: "cup.and.saucer"; color: theme.inkSecondary; side: 11 }
                    Text { text: "Support on Ko-fi"; color: theme.inkSecondary; font.pixelSize: theme.caption; font.weight: Font.Medium }
                }
            }
            Item { Layout.fillWidth: true }
            Button {
                id: dismissButton
                objectName: "dismissButton"
                text: sheet.dismissTitle
                focusPolicy: Qt.NoFocus
                onClicked: sheet.dismiss()
                contentItem: Text {
                    text: dismissButton.text; color: "white"; font.pixelSize: theme.callout; font.weight: Font.Medium
                    horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitHeight: 26; implicitWidth: 86; radius: 7
                    color: dismissButton.pressed ? Qt.darker(sheet.primary, 1.15) : sheet.primary
                }
            }
        }
    }
}
