import QtQuick

// A rounded box whose bottom-left or bottom-right corner is nearly square:
// the tail of a chat bubble. Plain rectangles, not a drawn path: the software
// renderer paints a path over whatever lies above it and outside the list's
// clip, so a scrolled bubble would cover the page's header.
Item {
    id: shape

    property color fill
    property color stroke: "transparent"
    property real radius: 18
    property real tailRadius: 4
    property bool tailLeft: true
    readonly property real edge: stroke.a > 0 ? 1 : 0

    Rectangle {
        anchors.fill: parent
        radius: shape.radius
        color: shape.fill
        border.width: shape.edge
        border.color: shape.stroke
    }
    // The tail corner, squarer, over the round one; its inner edges are
    // painted over so only its outer two show.
    Rectangle {
        x: shape.tailLeft ? 0 : shape.width - width
        y: shape.height - height
        width: shape.radius
        height: shape.radius
        radius: shape.tailRadius
        color: shape.fill
        border.width: shape.edge
        border.color: shape.stroke
    }
    Rectangle {
        x: shape.tailLeft ? shape.edge : shape.width - shape.radius
        y: shape.height - shape.radius
        width: shape.radius - shape.edge
        height: shape.radius - shape.edge
        color: shape.fill
    }
}
