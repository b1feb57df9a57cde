pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.UI

// Settings and diagnostics: model size, harmony, engine figures while ready, the context,
// the mood vector, the version and software updates.
ColumnLayout {
    id: page
    property PanelColors colors
    required property PopoverModel popover
    // The window's update control (UpdaterController); null without one.
    property UpdaterController updates  // null in a build without the updater
    spacing: 8
    SubpageHeader { title: "Details"; accent: page.popover.primary; colors: page.colors; onBack: page.popover.navigate("player") }
    Divider { tint: page.colors.divider }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            Text { text: "Model"; color: page.colors.inkSecondary; font.pixelSize: page.colors.caption }
            // A model switch plays nothing until the new model's first sound.
            Text {
                objectName: "modelLoading"
                visible: !page.popover.ready && page.popover.connectionError === ""
                text: "Loading\u2026"
                color: page.colors.inkSecondary
                font.pixelSize: page.colors.caption2
            }
            Item { Layout.fillWidth: true }
            SegmentedPicker {
                objectName: "modelPicker"
                Layout.fillWidth: false
                implicitWidth: 144
                implicitHeight: 20
                options: ["Small", "Base"]
                current: page.popover.selectedModel
                accent: page.popover.primary
                colors: page.colors
                Accessible.name: "Model"
                onChosen: (option) => page.popover.chooseModel(option)
            }
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: harmonyRow.implicitHeight
            HoverHandler { id: harmonyHover }
            ToolTip.visible: harmonyHover.hovered && !shiftButton.hovered
            ToolTip.delay: 600
            ToolTip.text: "Guide melodies with smooth diatonic chord progressions to prevent chromatic drift."
            RowLayout {
                id: harmonyRow
                anchors.fill: parent
                spacing: 6
                Text { text: "In-Key Harmony"; color: page.colors.inkSecondary; font.pixelSize: page.colors.caption }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "harmonySummary"
                    visible: page.popover.harmonicGuideEnabled && page.popover.harmonySummary.length > 0
                    text: page.popover.harmonySummary
                    color: page.colors.inkSecondary
                    font.pixelSize: page.colors.caption2
                }
                PlainButton {
                    id: shiftButton
                    objectName: "shiftKey"
                    visible: page.popover.harmonicGuideEnabled && page.popover.harmonySummary.length > 0
                    implicitWidth: 14; implicitHeight: 14
                    accessibleName: "Shift Key"
                    tip: "Smoothly modulate to a new key at the next chord change."
                    contentItem: Item { Symbol { anchors.centerIn: parent; name: "arrow.triangle.2.circlepath"; color: page.colors.inkSecondary; side: 10 } }
                    onClicked: page.popover.shiftKey()
                }
                MiniSwitch {
                    reduceMotion: page.popover.reduceMotion
                    accent: page.popover.primary
                    track: page.colors.faded(page.colors.ink, 0.18)
                    checked: page.popover.harmonicGuideEnabled
                    Accessible.name: "In-Key Harmony"
                    onToggled: page.popover.setHarmonicGuideEnabled(checked)
                }
            }
        }
        Repeater {
            model: page.popover.engineRows
            DetailRow { required property var modelData; label: modelData.label; value: modelData.value; colors: page.colors }
        }
        Divider { tint: page.colors.divider; Layout.topMargin: 2; Layout.bottomMargin: 2 }
        Repeater {
            model: page.popover.contextRows
            DetailRow { required property var modelData; label: modelData.label; value: modelData.value; colors: page.colors }
        }
        DetailRow { objectName: "focusToday"; label: "Focus Today"; value: page.popover.focusSessionsText; colors: page.colors }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 2
        spacing: 8
        Repeater {
            model: page.popover.moodBadges
            Rectangle {
                id: badge
                required property var modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 1  // equal widths
                implicitHeight: badgeColumn.implicitHeight + 10
                radius: 6
                color: page.colors.quaternaryFill
                Column {
                    id: badgeColumn
                    anchors.centerIn: parent
                    spacing: 2
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: badge.modelData.value
                        color: page.colors.ink
                        font.pixelSize: page.colors.caption2
                        font.weight: Font.Medium
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: badge.modelData.label
                        color: page.colors.inkSecondary
                        font.pixelSize: page.colors.caption2
                    }
                }
            }
        }
    }

    Divider { tint: page.colors.divider; Layout.topMargin: 2; Layout.bottomMargin: 2 }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 5
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "Version " + (page.updates ? page.updates.appVersionLabel : "")
                color: page.colors.inkSecondary
                font.pixelSize: page.colors.caption
            }
            Item { Layout.fillWidth: true }
            PlainButton {
                id: whatsNew
                text: "What\u2019s New\u2026"
                tip: "View release notes for Orvane."
                contentItem: Text { text: whatsNew.text; color: page.popover.primary; font.pixelSize: page.colors.caption }
                onClicked: page.popover.openWhatsNew()
            }
        }
        RowLayout {
            objectName: "updateControls"
            // A build without the updater (a distribution's package) shows no update controls.
            visible: page.updates ? page.updates.included : false
            Layout.fillWidth: true
            spacing: 6
            CheckBox {
                id: autoCheck
                enabled: page.updates ? page.updates.isConfigured : false
                checked: page.updates ? page.updates.automaticallyChecksForUpdates : false
                onToggled: if (page.updates) page.updates.automaticallyChecksForUpdates = checked
                focusPolicy: Qt.NoFocus
                padding: 0
                spacing: 4
                opacity: enabled ? 1 : 0.5
                indicator: Rectangle {
                    implicitWidth: 11; implicitHeight: 11; radius: 3
                    y: (autoCheck.height - height) / 2
                    color: autoCheck.checked ? page.popover.primary : "transparent"
                    border.color: autoCheck.checked ? page.popover.primary : page.colors.inkTertiary
                    Symbol { anchors.centerIn: parent; visible: autoCheck.checked; name: "checkmark"; color: "white"; side: 8 }
                }
                contentItem: Text {
                    leftPadding: autoCheck.indicator.width + autoCheck.spacing
                    text: "Auto-check updates"
                    color: page.colors.inkSecondary
                    font.pixelSize: page.colors.caption
                    verticalAlignment: Text.AlignVCenter
                }
            }
            Item { Layout.fillWidth: true }
            Button {
                id: checkButton
                objectName: "checkForUpdates"
                enabled: page.updates ? page.updates.canCheckForUpdates : false
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                opacity: enabled ? 1 : 0.5
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: page.updates && page.updates.isConfigured ? "Check for a newer version of Orvane."
                                                                        : "Updates are enabled in signed release builds."
                onClicked: if (page.updates) page.updates.checkForUpdates()
                contentItem: Text {
                    text: "Check for Updates\u2026"
                    color: page.colors.ink
                    font.pixelSize: page.colors.caption
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitHeight: 18; implicitWidth: 104; radius: 4
                    color: checkButton.pressed ? page.colors.quaternaryFill : "transparent"
                    border.color: page.colors.faded(page.colors.ink, 0.22)
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: page.popover.launchAtLoginAvailable
            Text { text: "Launch at Login"; color: page.colors.inkSecondary; font.pixelSize: page.colors.caption }
            Item { Layout.fillWidth: true }
            MiniSwitch {
                reduceMotion: page.popover.reduceMotion
                objectName: "launchAtLogin"
                accent: page.popover.primary
                track: page.colors.faded(page.colors.ink, 0.18)
                checked: page.popover.launchAtLogin
                Accessible.name: "Launch at Login"
                onToggled: page.popover.setLaunchAtLogin(checked)
            }
        }
    }
    Item { Layout.fillHeight: true }
}
