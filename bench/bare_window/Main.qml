import QtQuick

Window {
    width: 1200
    height: 800
    visible: true
    title: "Bare window"

    Text {
        anchors.centerIn: parent
        text: "Velorin"
        font.pixelSize: 24
    }
}
