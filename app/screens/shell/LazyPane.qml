import QtQuick

// A pane of the shell, made the first time it is shown and kept from then on,
// so the window comes up without building panes nobody has opened yet.
Loader {
    id: pane

    property bool current: false
    property bool made: false

    onCurrentChanged: if (current) made = true
    Component.onCompleted: if (current) made = true
    active: made
}
