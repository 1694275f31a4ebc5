import QtQuick

// A Material Icons glyph by its ligature name ("mic", "home", ...).
Text {
    id: icon

    property string name
    property real size: 24

    text: name
    font.family: "Material Icons"
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
    renderType: Text.QtRendering
    Accessible.ignored: true
}
