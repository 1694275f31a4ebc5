import QtQuick
import QtQuick.Shapes
import Velorin

// The round microphone button. Rings pulse out while listening; taps are
// ignored while busy.
Item {
    id: mic

    property bool listening: false
    property bool busy: false
    property real size: 88
    // 0..1 every 1600 ms; runs only while rings are drawn so an idle window
    // renders no frames.
    property real clock
    readonly property color discColor: listening ? AppColors.recordingPink : AppColors.brandViolet

    signal tapped

    width: size
    height: size
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: busy ? qsTr("Working…") : listening ? qsTr("Stop recording") : qsTr("Record")
    Accessible.onPressAction: mic.activate()
    Keys.onSpacePressed: mic.activate()
    Keys.onReturnPressed: mic.activate()

    function activate() {
        if (!busy)
            tapped();
    }

    NumberAnimation on clock {
        from: 0
        to: 1
        duration: 1600
        loops: Animation.Infinite
        running: mic.listening && mic.visible
    }

    Repeater {
        model: mic.listening ? [0, 0.5] : []

        Rectangle {
            id: ring

            required property real modelData
            readonly property real t: (mic.clock + ring.modelData) % 1

            width: mic.size * (1 + 1.1 * ring.t)
            height: width
            radius: width / 2
            anchors.centerIn: parent
            color: "transparent"
            border.width: 2
            border.color: AppColors.withAlpha(AppColors.recordingPink, 0.55 * (1 - ring.t))
        }
    }

    Glow {
        anchors.centerIn: parent
        diameter: mic.size
        color: AppColors.withAlpha(mic.discColor, 0.35)
        blur: mic.listening ? 30 : 16
        spread: mic.listening ? 3 : 1

        Behavior on blur {
            NumberAnimation {
                duration: 250
            }
        }
    }

    Rectangle {
        id: disc
        anchors.fill: parent
        radius: width / 2
        color: mic.discColor

        Behavior on color {
            ColorAnimation {
                duration: 250
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "white"
            opacity: tap.pressed && !mic.busy ? 0.18 : (mic.activeFocus ? 0.10 : 0)
        }
    }

    Icon {
        anchors.centerIn: parent
        visible: !mic.busy
        name: mic.listening ? "stop" : "mic"
        size: 0.45 * mic.size
        color: "white"
    }

    // A white arc turning while busy: drawn as a shape, so it shows with
    // every scene-graph backend (the style's indicator is lost on some).
    Shape {
        id: spinner
        readonly property real side: mic.size * (1 - 2 * 0.32)
        anchors.centerIn: parent
        width: side
        height: side
        visible: mic.busy
        Accessible.role: Accessible.Indicator
        Accessible.name: qsTr("Working")
        ShapePath {
            fillColor: "transparent"
            strokeColor: "white"
            strokeWidth: 3
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: spinner.side / 2
                centerY: spinner.side / 2
                radiusX: spinner.side / 2 - 1.5
                radiusY: spinner.side / 2 - 1.5
                startAngle: 0
                sweepAngle: 270
            }
        }
        RotationAnimator on rotation {
            running: spinner.visible && mic.visible
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
        }
    }

    TapHandler {
        id: tap
        onTapped: mic.activate()
    }
}
