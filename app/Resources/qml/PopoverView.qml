import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import Orvane.UI

// The tray popover: download or error view, else the current page; always the footer.
// Made with `popover` (PopoverModel) and `updater`; every control calls one of their invokables.
Item {
    id: root
    required property PopoverModel popover
    required property UpdaterController updater  // null in a build without the updater
    width: 316
    height: 438

    PanelColors { id: theme; dark: root.popover.dark }
    readonly property bool reduceMotion: root.popover.reduceMotion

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
        anchors { left: parent.left; right: parent.right; top: parent.top }
        areaHeight: root.height  // as tall as the glows reach
        primary: root.popover.primary
        secondary: root.popover.secondary
        isPlaying: root.popover.isActivelyPlaying
        isDucked: root.popover.ducked
        dark: root.popover.dark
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
            // Each view is its own file, made with the model and the colours.
            readonly property string view: root.popover.content === "download" ? "DownloadView.qml"
                                         : root.popover.content === "error" ? "ErrorView.qml"
                                         : root.popover.page === "stations" ? "StationsPage.qml"
                                         : root.popover.page === "details" ? "DetailsPage.qml" : "PlayerPage.qml"
            function show() {
                const properties = { popover: root.popover, colors: theme }
                if (view === "DetailsPage.qml") properties.updates = root.updater
                setSource(Qt.resolvedUrl(view), properties)
            }
            onViewChanged: show()
            Component.onCompleted: show()
            onSourceChanged: {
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
                id: editStation
                objectName: "editStationButton"
                text: "Edit Station\u2026"
                tip: "Open this station's JSON file. Changes reload live on save (Ctrl+E)."
                contentItem: Text { text: editStation.text; color: theme.inkSecondary; font.pixelSize: theme.caption }
                onClicked: root.popover.openStationFile()
                Shortcut { sequence: "Ctrl+E"; onActivated: root.popover.openStationFile() }
            }
            Item { Layout.fillWidth: true }
            PlainButton {
                implicitWidth: 22; implicitHeight: 22
                tip: "What\u2019s New & Release Notes\u2026"
                accessibleName: "What\u2019s New and Release Notes"
                contentItem: Item { Symbol { anchors.centerIn: parent; name: "sparkles"; color: theme.inkSecondary; side: 12 } }
                onClicked: root.popover.openWhatsNew()
            }
            PlainButton {
                objectName: "supportLink"
                visible: root.popover.showsSupportLink
                implicitWidth: 22; implicitHeight: 22
                tip: "Support Orvane on Ko-fi\u2026"
                accessibleName: "Support Orvane on Ko-fi"
                contentItem: Item { Symbol { anchors.centerIn: parent; name: "heart"; color: theme.inkSecondary; side: 12 } }
                onClicked: root.popover.openSupportLink()
            }
            PlainButton {
                id: quit
                objectName: "quitButton"
                text: "Quit Orvane"
                contentItem: Text { text: quit.text; color: theme.inkSecondary; font.pixelSize: theme.caption }
                onClicked: root.popover.quit()
                Shortcut { sequence: "Ctrl+Q"; onActivated: root.popover.quit() }
            }
        }
    }
    // Over the foot of any view, above the footer.
    UnopenedFileNotice {
        popover: root.popover
        colors: theme
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 14; bottomMargin: 46 }
    }
}
