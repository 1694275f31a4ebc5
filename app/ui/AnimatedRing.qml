import QtQuick
import QtQuick.Shapes
import Velorin

// A ring filling to `value` percent; the centre counts up with the arc.
Column {
    id: ring

    property real value: 0
    property string label
    property string sublabel
    property real size: 96
    // The fraction drawn at this moment, 0..1.
    property real shown: 0
    // Whole percents rounded down, as everywhere: the number never reads as
    // a band the arc's colour is not in.
    readonly property string centreText: AppColors.percent(shown * 100) + "%"

    spacing: 6
    Accessible.role: Accessible.ProgressBar
    Accessible.name: label + ": " + AppColors.percent(value) + "%"

    Behavior on shown {
        NumberAnimation {
            duration: 900
            easing.type: Easing.OutCubic
        }
    }

    onValueChanged: shown = Math.max(0, Math.min(1, value / 100))
    Component.onCompleted: shown = Math.max(0, Math.min(1, value / 100))

    Item {
        width: ring.size
        height: ring.size
        anchors.horizontalCenter: parent.horizontalCenter

        Shape {
            anchors.fill: parent
            antialiasing: true

            ShapePath {
                fillColor: "transparent"
                strokeColor: AppColors.ringTrack
                strokeWidth: 6
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: ring.size / 2
                    centerY: ring.size / 2
                    radiusX: ring.size / 2 - 3
                    radiusY: ring.size / 2 - 3
                    startAngle: 0
                    sweepAngle: 360
                }
            }
            ShapePath {
                fillColor: "transparent"
                strokeColor: AppColors.bandInk(ring.value)
                strokeWidth: ring.shown > 0 ? 6 : 0
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: ring.size / 2
                    centerY: ring.size / 2
                    radiusX: ring.size / 2 - 3
                    radiusY: ring.size / 2 - 3
                    startAngle: -90
                    sweepAngle: 360 * ring.shown
                }
            }
        }

        Text {
            anchors.centerIn: parent
            text: ring.centreText
            font.bold: true
            font.pixelSize: 0.22 * ring.size
            color: AppColors.ink
        }
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: ring.label
        font.pixelSize: 12
        color: AppColors.text70
        visible: text.length > 0
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: ring.sublabel
        font.pointSize: 10.5 * 72 / 96 // 10.5 logical px
        color: AppColors.text38
        visible: text.length > 0
    }
}
