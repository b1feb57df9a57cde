import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.UI

// The tray popover: download or error view, else the current page; always the footer.
// Bound to `popover` (PopoverModel); every control calls one of its invokables.
Item {
    id: root
    width: 316
    height: 438

    PanelColors { id: theme; dark: popover.dark }
    readonly property bool reduceMotion: popover.reduceMotion

    // The window itself takes the panel colour: without a compositor a transparent window
    // shows black where rounded corners would be.
    Binding { target: root.Window.window; property: "color"; value: theme.panel; when: root.Window.window !== null }
    Rectangle {
        anchors.fill: parent
        color: theme.panel
        border.color: theme.divider
        border.width: 1
    }
    MoodAuraBackground {
        anchors.fill: parent
        primary: popover.primary
        secondary: popover.secondary
        isPlaying: popover.isActivelyPlaying
        isDucked: popover.ducked
        dark: popover.dark
        reduceMotion: root.reduceMotion
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        Loader {
            id: content
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: popover.content === "download" ? downloadView
                           : popover.content === "error" ? errorView
                           : popover.page === "stations" ? stationsPage
                           : popover.page === "details" ? detailsPage : playerPage
            onSourceComponentChanged: {
                pageFade.stop()
                opacity = 1
                if (!root.reduceMotion) pageFade.restart()
            }
            NumberAnimation { id: pageFade; target: content; property: "opacity"; from: 0.0; to: 1.0; duration: 140; easing.type: Easing.OutQuad }
        }
        Divider { tint: theme.divider }
        // The footer row, under every view.
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            PlainButton {
                objectName: "editStationButton"
                text: "Edit Station\u2026"
                tip: "Open this station's JSON file. Changes reload live on save (Ctrl+E)."
                contentItem: Text { text: parent.text; color: theme.inkSecondary; font.pixelSize: theme.caption }
                onClicked: popover.openStationFile()
                Shortcut { sequence: "Ctrl+E"; onActivated: popover.openStationFile() }
            }
            Item { Layout.fillWidth: true }
            PlainButton {
                implicitWidth: 22; implicitHeight: 22
                tip: "What\u2019s New & Release Notes\u2026"
                accessibleName: "What\u2019s New and Release Notes"
                contentItem: Item { Symbol { anchors.centerIn: parent; name: "sparkles"; color: theme.inkSecondary; side: 12 } }
                onClicked: popover.openWhatsNew()
            }
            PlainButton {
                objectName: "supportLink"
                visible: popover.showsSupportLink
                implicitWidth: 22; implicitHeight: 22
                tip: "Support Orvane on Ko-fi\u2026"
                accessibleName: "Support Orvane on Ko-fi"
                contentItem: Item { Symbol { anchors.centerIn: parent; name: "heart"; color: theme.inkSecondary; side: 12 } }
                onClicked: popover.openSupportLink()
            }
            PlainButton {
                objectName: "quitButton"
                text: "Quit Orvane"
                contentItem: Text { text: parent.text; color: theme.inkSecondary; font.pixelSize: theme.caption }
                onClicked: popover.quit()
                Shortcut { sequence: "Ctrl+Q"; onActivated: popover.quit() }
            }
        }
    }

    // The station file the desktop could not open, over the foot of any view until closed:
    // its path, to open it by hand.
    property string closedUnopenedFile: ""
    Connections {
        target: popover
        function onStatusChanged() { if (popover.unopenedStationFile === "") root.closedUnopenedFile = "" }
    }
    Rectangle {
        objectName: "unopenedFileNotice"
        visible: popover.unopenedStationFile !== "" && popover.unopenedStationFile !== root.closedUnopenedFile
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 14; bottomMargin: 46 }
        implicitHeight: noticeRow.implicitHeight + 16
        radius: 8
        color: theme.panel
        border.color: theme.divider
        MouseArea { anchors.fill: parent }  // the controls under the notice stay out of reach
        RowLayout {
            id: noticeRow
            anchors { fill: parent; leftMargin: 10; rightMargin: 6; topMargin: 8; bottomMargin: 8 }
            spacing: 6
            Symbol { Layout.alignment: Qt.AlignTop; name: "exclamationmark.triangle.fill"; color: theme.orange; side: 11 }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: "No editor opened the file:"
                    color: theme.ink
                    font.pixelSize: theme.caption
                    elide: Text.ElideRight
                }
                Text {
                    Layout.fillWidth: true
                    text: popover.unopenedStationFile
                    color: theme.inkSecondary
                    font.pixelSize: theme.caption2
                    elide: Text.ElideMiddle
                }
            }
            PlainButton {
                objectName: "copyPathButton"
                tip: popover.unopenedStationFile
                text: "Copy Path"
                contentItem: Text {
                    text: parent.text; color: popover.primary; font.pixelSize: theme.caption; font.weight: Font.DemiBold
                }
                onClicked: popover.copyUnopenedStationFilePath()
            }
            PlainButton {
                objectName: "closeUnopenedFileNotice"
                implicitWidth: 18; implicitHeight: 18
                accessibleName: "Close"
                contentItem: Text {
                    text: "\u00d7"; color: theme.inkSecondary; font.pixelSize: theme.callout
                    horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                }
                onClicked: root.closedUnopenedFile = popover.unopenedStationFile
            }
        }
    }

    Component {
        id: headerRow
        RowLayout {
            spacing: 8
            Symbol { name: popover.symbolName; color: theme.inkSecondary; side: 15 }
            Text { text: "Orvane"; color: theme.ink; font.pixelSize: theme.headline; font.bold: true }
            Item { Layout.fillWidth: true }
        }
    }

    Component {
        id: downloadView
        ColumnLayout {
            spacing: 10
            Loader { sourceComponent: headerRow; Layout.fillWidth: true }
            Divider { tint: theme.divider }
            Text { text: "Downloading Audio Model"; color: theme.ink; font.pixelSize: theme.subheadline; font.weight: Font.DemiBold }
            Text {
                Layout.fillWidth: true
                text: popover.downloadMessage
                color: theme.inkSecondary
                font.pixelSize: theme.callout
                wrapMode: Text.Wrap
            }
            ProgressBar {
                id: progress
                Layout.fillWidth: true
                from: 0; to: 1
                value: popover.downloadProgress
                background: Rectangle { implicitHeight: 5; radius: 2.5; color: theme.quaternaryFill }
                contentItem: Item {
                    Rectangle { width: progress.visualPosition * parent.width; height: parent.height; radius: 2.5; color: popover.primary }
                }
            }
            Text {
                Layout.fillWidth: true
                text: "One-time download into your data folder. Everything generates locally on this computer (Magenta RT \u00B7 CC-BY-4.0)."
                color: theme.inkTertiary
                font.pixelSize: theme.caption2
                wrapMode: Text.Wrap
            }
            Item { Layout.fillHeight: true }
        }
    }

    Component {
        id: errorView
        ColumnLayout {
            spacing: 10
            Loader { sourceComponent: headerRow; Layout.fillWidth: true }
            Divider { tint: theme.divider }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Symbol { Layout.alignment: Qt.AlignTop; name: "exclamationmark.triangle.fill"; color: theme.orange; side: 14 }
                Text {
                    Layout.fillWidth: true
                    text: popover.connectionError
                    color: theme.orange
                    font.pixelSize: theme.callout
                    wrapMode: Text.Wrap
                }
            }
            RowLayout {
                spacing: 8
                Button {
                    id: startButton
                    objectName: "startEngineButton"
                    text: popover.errorButtonTitle
                    focusPolicy: Qt.NoFocus
                    onClicked: popover.startEngine()
                    contentItem: Text {
                        text: startButton.text; color: "white"; font.pixelSize: theme.callout; font.weight: Font.Medium
                        horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitHeight: 24; implicitWidth: 110; radius: 6
                        color: startButton.pressed ? Qt.darker(popover.primary, 1.15) : popover.primary
                    }
                }
                Button {
                    id: smallButton
                    objectName: "useSmallModelButton"
                    visible: popover.offersSmallModel
                    text: "Use the Small model"
                    focusPolicy: Qt.NoFocus
                    onClicked: popover.useSmallModel()
                    contentItem: Text {
                        text: smallButton.text; color: theme.ink; font.pixelSize: theme.callout; font.weight: Font.Medium
                        horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitHeight: 24; implicitWidth: 130; radius: 6
                        color: smallButton.pressed ? theme.faded(theme.ink, 0.2) : theme.faded(theme.ink, 0.1)
                    }
                }
            }
            Item { Layout.fillHeight: true }
            NavRowButton {
                objectName: "errorDetailsRow"
                title: "Details"
                trailing: popover.selectedModel
                colors: theme
                onClicked: popover.navigate("details")
            }
        }
    }

    Component { id: stationsPage; StationsPage { colors: theme } }
    Component { id: detailsPage; DetailsPage { colors: theme } }

    Component {
        id: playerPage
        ColumnLayout {
            spacing: 10
            StationHeaderCard { colors: theme; reduceMotion: root.reduceMotion }
            TransportSection { colors: theme; reduceMotion: root.reduceMotion }
            VolumeSection { colors: theme }
            Divider { tint: theme.divider }
            MoodSection { colors: theme }
            // A station file that does not load, named with its place (the whole text on hover).
            RowLayout {
                objectName: "stationProblemNotice"
                Layout.fillWidth: true
                visible: popover.stationProblem !== ""
                spacing: 5
                HoverHandler { id: problemHover }
                ToolTip.visible: problemHover.hovered
                ToolTip.delay: 400
                ToolTip.text: popover.stationProblem
                Symbol { Layout.alignment: Qt.AlignTop; name: "exclamationmark.triangle.fill"; color: theme.orange; side: 11 }
                Text {
                    Layout.fillWidth: true
                    text: popover.stationProblem
                    color: theme.orange
                    font.pixelSize: theme.caption2
                    elide: Text.ElideRight
                }
            }
            Item { Layout.fillHeight: true }
            Divider { tint: theme.divider }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    TimerMenuButton {
                        objectName: "sleepTimer"
                        title: "Stop After"
                        symbolName: "moon.stars"
                        activeText: popover.sleepText
                        presets: [15, 30, 60, 90]
                        accent: popover.primary
                        colors: theme
                        onChosen: (minutes) => popover.setSleepMinutes(minutes)
                    }
                    TimerMenuButton {
                        objectName: "focusSession"
                        title: "Focus Session"
                        symbolName: "timer.circle"
                        activeText: popover.focusText
                        presets: [25, 50, 90]
                        offLabel: "End Session"
                        accent: popover.primary
                        colors: theme
                        onChosen: (minutes) => popover.startFocusMinutes(minutes)
                    }
                }
                Item {
                    Layout.fillWidth: true
                    implicitHeight: duckRow.implicitHeight
                    HoverHandler { id: duckHover }
                    ToolTip.visible: duckHover.hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Automatically lower Orvane while your microphone is in use."
                    RowLayout {
                        id: duckRow
                        anchors.fill: parent
                        Text { text: "Duck on Calls"; color: theme.ink; font.pixelSize: theme.callout }
                        Item { Layout.fillWidth: true }
                        MiniSwitch {
                            accent: popover.primary
                            track: theme.faded(theme.ink, 0.18)
                            checked: popover.autoDuckOnMic
                            Accessible.name: "Duck on Calls"
                            onToggled: popover.setAutoDuckOnMic(checked)
                        }
                    }
                }
                NavRowButton {
                    objectName: "detailsRow"
                    title: "Details"
                    trailing: popover.detailsTrailing
                    colors: theme
                    onClicked: popover.navigate("details")
                }
            }
        }
    }
}
