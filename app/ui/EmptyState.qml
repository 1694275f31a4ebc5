import QtQuick
import QtQuick.Layouts
import Velorin

// A list with nothing in it yet: what will appear here, and the one thing to
// do about it.
ColumnLayout {
    id: view

    property string icon: "inbox"
    property string text
    property string actionText
    property string actionIcon: ""

    signal acted

    spacing: 12

    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Icon {
        Layout.alignment: Qt.AlignHCenter
        name: view.icon
        size: 36
        color: AppColors.accentIcon
    }
    AppText {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: view.text
        font.pixelSize: 15
        color: AppColors.text70
    }
    FilledButton {
        Layout.alignment: Qt.AlignHCenter
        visible: view.actionText.length > 0
        text: view.actionText
        iconName: view.actionIcon
        Accessible.name: text
        Accessible.onPressAction: view.acted()
        onClicked: view.acted()
    }
}
