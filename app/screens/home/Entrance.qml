import QtQuick

// A dashboard section that fades in while sliding up 28 on first show,
// after the sections before it.
Item {
    id: entrance

    property int order: 0
    property bool play: false
    property bool done: false

    opacity: done ? 1 : 0
    transform: Translate {
        id: shift
        y: entrance.done ? 0 : 28
    }

    onPlayChanged: if (play && !done) intro.start()

    SequentialAnimation {
        id: intro
        PauseAnimation {
            duration: entrance.order * 90
        }
        ParallelAnimation {
            NumberAnimation {
                target: entrance
                property: "opacity"
                from: 0
                to: 1
                duration: 420
                easing.type: Easing.InOutQuad
            }
            NumberAnimation {
                target: shift
                property: "y"
                from: 28
                to: 0
                duration: 420
                easing.type: Easing.OutCubic
            }
        }
        onFinished: entrance.done = true
    }
}
