import QtQuick
import QtQuick.Layouts
import Velorin

// One headline number on its pastel card: icon, value and label in the ink.
Rectangle {
    id: stat

    property int tint: 0
    property string icon
    property string value
    property string label
    // A small line under the label (what the number leaves out); may be empty.
    property string note
    readonly property color ink: AppColors.tintInk(tint)

    implicitHeight: column.implicitHeight + 24
    radius: 18
    color: AppColors.tintFill(tint)
    Accessible.role: Accessible.StaticText
    Accessible.name: label + ": " + value + (note.length > 0 ? ", " + note : "")

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: parent.width - 12
        spacing: 2

        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: stat.icon
            size: 20
            color: stat.ink
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: stat.value
            font.pixelSize: 24
            font.weight: Font.ExtraBold
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 14
            color: stat.ink
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: stat.label
            font.pixelSize: 12
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 9
            color: stat.ink
        }
        Text {
            Layout.fillWidth: true
            visible: stat.note.length > 0
            horizontalAlignment: Text.AlignHCenter
            text: stat.note
            font.pixelSize: 11
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 8
            color: stat.ink
            opacity: 0.8
        }
    }
}
