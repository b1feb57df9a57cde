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
}
