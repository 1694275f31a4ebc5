import QtQuick
import QtQuick.Layouts

// Shows the pane at `index` of its children, all kept alive; a change of
// index fades and slides the shown pane in over 320 ms.
Item {
    id: paneSwitch

    property int index: 0
    default property alias panes: stack.data
    // 0..1; restarts only when the index really changes.
    property real clock: 1
    readonly property alias running: intro.running

    clip: true

    onIndexChanged: intro.restart()
    Component.onCompleted: intro.restart()

    NumberAnimation {
        id: intro
        target: paneSwitch
        property: "clock"
        from: 0
        to: 1
        duration: 320
        easing.type: Easing.OutCubic
    }

    StackLayout {
        id: stack
        width: paneSwitch.width
        height: paneSwitch.height
        currentIndex: paneSwitch.index
        opacity: paneSwitch.clock
        y: (1 - paneSwitch.clock) * 0.015 * paneSwitch.height
    }
}
