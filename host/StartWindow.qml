import QtQuick

// The window as the program draws it before the app is loaded: the page
// background and the name where the first screen's heading will be. The app
// fills it and takes its colours over.
Window {
    id: window

    property color ink: "#201B2E"
    property bool starting: true

    width: 1200
    height: 800
    minimumWidth: 360
    minimumHeight: 560
    title: "Velorin"
    color: "#F1EDE4"

    Text {
        visible: window.starting
        anchors.centerIn: parent
        text: "Velorin"
        font.pixelSize: 28
        font.weight: Font.ExtraBold
        color: window.ink
        Accessible.role: Accessible.StaticText
        Accessible.name: qsTr("Velorin is starting")
    }
}
