import QtQuick

// A monochrome symbol icon ("play.fill", …) tinted with `color`.
Image {
    property string name
    property color color: "black"
    property int side: 12
    width: side
    height: side
    sourceSize.width: side * Screen.devicePixelRatio
    sourceSize.height: side * Screen.devicePixelRatio
    source: name.length > 0 ? "image://symbol/" + name + "/" + color.toString().substring(1) : ""
    fillMode: Image.PreserveAspectFit
    smooth: true
    // Drawn on request and cheap: not kept in Qt Quick's image cache past the item, so the
    // scene graph's texture of it is freed with it (PopoverWindow::releaseScene).
    cache: false
}
