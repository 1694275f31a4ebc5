import QtQuick
import QtQuick.Layouts
import Velorin

ColumnLayout {
    id: stat

    property string icon
    property color iconColor
    property string value
    property string caption

    Layout.fillWidth: true
    Layout.preferredWidth: 1
    spacing: 4
    Accessible.role: Accessible.StaticText
    Accessible.name: value + " " + caption

    Row {
        Layout.alignment: Qt.AlignHCenter
        spacing: 6
        Icon {
            name: stat.icon
            size: 20
            color: stat.iconColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: stat.value
            font.pixelSize: 22
            font.weight: Font.Bold
            color: AppColors.ink
        }
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: stat.caption
        font.pixelSize: 12
        color: AppColors.text54
        wrapMode: Text.WordWrap
    }
}
