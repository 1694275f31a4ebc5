import QtQuick
import QtQuick.Shapes

// A soft round glow: a radial fade from `color` to transparent, drawn
// without shaders so it renders with every scene-graph backend.
Shape {
    id: glow

    property color color: "white"
    property real diameter: 40
    property real blur: 16
    property real spread: 0
    readonly property real outer: diameter / 2 + spread + blur

    width: outer * 2
    height: outer * 2

    ShapePath {
        strokeWidth: -1
        fillGradient: RadialGradient {
            centerX: glow.outer
            centerY: glow.outer
            centerRadius: glow.outer
            focalX: glow.outer
            focalY: glow.outer
            GradientStop {
                position: 0
                color: glow.color
            }
            GradientStop {
                position: Math.max(0, (glow.diameter / 2 + glow.spread) / glow.outer)
                color: glow.color
            }
            GradientStop {
                position: 1
                color: "transparent"
            }
        }
        PathAngleArc {
            centerX: glow.outer
            centerY: glow.outer
            radiusX: glow.outer
            radiusY: glow.outer
            startAngle: 0
            sweepAngle: 360
        }
    }
}
