import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// One reminder: what it is for, its time (a button that opens the picker)
// and its switch.
RowLayout {
    id: item

    required property var row

    signal toggled(bool on)
    signal timeRequested

    spacing: 12

    Rectangle {
        width: 40
        height: 40
        radius: 20
        color: AppColors.withAlpha(AppColors.brandViolet, 0.16)
        Icon {
            anchors.centerIn: parent
            name: item.row.icon
            size: 20
            color: AppColors.isDark ? AppColors.lavender : AppColors.brandViolet
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        Text {
            Layout.fillWidth: true
            text: item.row.title
            font.pixelSize: 15
            font.weight: Font.Bold
            color: AppColors.ink
            elide: Text.ElideRight
        }
        Text {
            Layout.fillWidth: true
            text: item.row.subtitle
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: AppColors.text54
        }
    }
    Button {
        Layout.minimumWidth: implicitWidth
        flat: true
        text: item.row.time
        font.capitalization: Font.MixedCase
        font.pixelSize: 15
        font.weight: Font.DemiBold
        Accessible.name: qsTr("%1 time, %2").arg(item.row.title).arg(item.row.time)
        Accessible.onPressAction: item.timeRequested()
        onClicked: item.timeRequested()
    }
    AppSwitch {
        checked: item.row.on
        onToggled: item.toggled(checked)
        Accessible.name: item.row.title
        Accessible.description: item.row.subtitle
    }
}
