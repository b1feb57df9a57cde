import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.UI

// The model download under way: what it fetches, how far it is, where it goes.
ColumnLayout {
    id: view
    required property PopoverModel popover
    property PanelColors colors
    spacing: 10
    HeaderRow { symbolName: view.popover.symbolName; colors: view.colors; Layout.fillWidth: true }
    Divider { tint: view.colors.divider }
    Text { text: "Downloading Audio Model"; color: view.colors.ink; font.pixelSize: view.colors.subheadline; font.weight: Font.DemiBold }
    Text {
        Layout.fillWidth: true
        text: view.popover.downloadMessage
        color: view.colors.inkSecondary
        font.pixelSize: view.colors.callout
        wrapMode: Text.Wrap
    }
    ProgressBar {
        id: progress
        Layout.fillWidth: true
        from: 0; to: 1
        value: view.popover.downloadProgress
        background: Rectangle { implicitHeight: 5; radius: 2.5; color: view.colors.quaternaryFill }
        contentItem: Item {
            Rectangle { width: progress.visualPosition * parent.width; height: parent.height; radius: 2.5; color: view.popover.primary }
        }
    }
    Text {
        Layout.fillWidth: true
        text: "One-time download into your data folder. Everything generates locally on this computer (Magenta RT \u00B7 CC-BY-4.0)."
        color: view.colors.inkTertiary
        font.pixelSize: view.colors.caption2
        wrapMode: Text.Wrap
    }
    Item { Layout.fillHeight: true }
}
