import QtQuick
import QtQuick.Shapes

// A rounded box whose bottom-left or bottom-right corner is nearly square:
// the tail of a chat bubble.
Shape {
    id: shape

    property color fill
    property color stroke: "transparent"
    property real radius: 18
    property real tailRadius: 4
    property bool tailLeft: true
    readonly property real bl: tailLeft ? tailRadius : radius
    readonly property real br: tailLeft ? radius : tailRadius


    ShapePath {
        fillColor: shape.fill
        strokeColor: shape.stroke
        strokeWidth: shape.stroke.a > 0 ? 1 : -1
        startX: shape.radius
        startY: 0.5

        PathLine { x: shape.width - shape.radius; y: 0.5 }
        PathArc { x: shape.width - 0.5; y: shape.radius; radiusX: shape.radius - 0.5; radiusY: shape.radius - 0.5 }
        PathLine { x: shape.width - 0.5; y: shape.height - shape.br }
        PathArc { x: shape.width - shape.br; y: shape.height - 0.5; radiusX: shape.br - 0.5; radiusY: shape.br - 0.5 }
        PathLine { x: shape.bl; y: shape.height - 0.5 }
        PathArc { x: 0.5; y: shape.height - shape.bl; radiusX: shape.bl - 0.5; radiusY: shape.bl - 0.5 }
        PathLine { x: 0.5; y: shape.radius }
        PathArc { x: shape.radius; y: 0.5; radiusX: shape.radius - 0.5; radiusY: shape.radius - 0.5 }
    }
}
