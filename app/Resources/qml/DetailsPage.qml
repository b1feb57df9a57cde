import QtQuick
import QtQuick.Layouts

// Settings and diagnostics (their rows come with the details work).
ColumnLayout {
    property PanelColors colors
    spacing: 10
    SubpageHeader { title: "Details"; accent: popover.primary; colors: parent.colors; onBack: popover.navigate("player") }
    Item { Layout.fillHeight: true }
}
