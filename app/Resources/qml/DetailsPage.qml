import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Settings and diagnostics: model size, harmony, engine figures while ready, the context,
// the mood vector, the version and software updates.
ColumnLayout {
    id: page
    property PanelColors colors
    // The window's update control (UpdaterController); null without one.
    readonly property QtObject updates: typeof updater !== "undefined" ? updater : null
    spacing: 8
    SubpageHeader { title: "Details"; accent: popover.primary; colors: page.colors; onBack: popover.navigate("player") }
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
                visible: !popover.ready && popover.connectionError === ""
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
                current: popover.selectedModel
                accent: popover.primary
                colors: page.colors
                Accessible.name: "Model"
                onChosen: (option) => popover.chooseModel(option)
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
                    visible: popover.harmonicGuideEnabled && popover.harmonySummary.length > 0
                    text: popover.harmonySummary
                    color: page.colors.inkSecondary
                    font.pixelSize: page.colors.caption2
                }
                PlainButton {
                    id: shiftButton
                    objectName: "shiftKey"
                    visible: popover.harmonicGuideEnabled && popover.harmonySummary.length > 0
                    implicitWidth: 14; implicitHeight: 14
                    accessibleName: "Shift Key"
                    tip: "Smoothly modulate to a new key at the next chord change."
                    contentItem: Item { Symbol { anchors.centerIn: parent; name: "arrow.triangle.2.circlepath"; color: page.colors.inkSecondary; side: 10 } }
                    onClicked: popover.shiftKey()
                }
                MiniSwitch {
                    accent: popover.primary
                    track: page.colors.faded(page.colors.ink, 0.18)
                    checked: popover.harmonicGuideEnabled
                    Accessible.name: "In-Key Harmony"
                    onToggled: popover.setHarmonicGuideEnabled(checked)
                }
            }
        }
        Repeater {
            model: popover.engineRows
            DetailRow { label: modelData.label; value: modelData.value; colors: page.colors }
        }
        Divider { tint: page.colors.divider; Layout.topMargin: 2; Layout.bottomMargin: 2 }
        Repeater {
            model: popover.contextRows
            DetailRow { label: modelData.label; value: modelData.value; colors: page.colors }
        }
        DetailRow { objectName: "focusToday"; label: "Focus Today"; value: popover.focusSessionsText; colors: page.colors }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 2
        spacing: 8
        Repeater {
            model: popover.moodBadges
            Rectangle {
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
                        text: modelData.value
                        color: page.colors.ink
                        font.pixelSize: page.colors.caption2
                        font.weight: Font.Medium
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: modelData.label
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
                text: "What\u2019s New\u2026"
                tip: "View release notes for Orvane."
                contentItem: Text { text: parent.text; color: popover.primary; font.pixelSize: page.colors.caption }
                onClicked: popover.openWhatsNew()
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
                    color: autoCheck.checked ? popover.primary : "transparent"
                    border.color: autoCheck.checked ? popover.primary : page.colors.inkTertiary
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
            visible: popover.launchAtLoginAvailable
            Text { text: "Launch at Login"; color: page.colors.inkSecondary; font.pixelSize: page.colors.caption }
            Item { Layout.fillWidth: true }
            MiniSwitch {
                objectName: "launchAtLogin"
                accent: popover.primary
                track: page.colors.faded(page.colors.ink, 0.18)
                checked: popover.launchAtLogin
                Accessible.name: "Launch at Login"
                onToggled: popover.setLaunchAtLogin(checked)
            }
        }
    }
    Item { Layout.fillHeight: true }
}
