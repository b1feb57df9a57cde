import QtQuick
import QtQuick.Layouts

// The station list (its rows come with the stations work).
ColumnLayout {
    property PanelColors colors
    spacing: 10
    SubpageHeader { title: "Stations"; accent: popover.primary; colors: parent.colors; onBack: popover.navigate("player") }
    Item { Layout.fillHeight: true }
}
