import QtQuick
import QtQuick.Controls
import Velorin

// One sidebar entry.
ItemDelegate {
    id: tile

    property string iconName
    property string label
    property bool selected: false

    width: parent ? parent.width : 200
    height: 46
    padding: 12
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.PageTab
    Accessible.name: label
    Accessible.selected: selected
    Accessible.onPressAction: tile.clicked()

    background: Rectangle {
        radius: 14
        color: tile.selected ? AppColors.withAlpha(AppColors.brandViolet, 0.22)
                             : tile.down ? AppColors.withAlpha(AppColors.ink, 0.08)
                             : (tile.hovered || tile.visualFocus) ? AppColors.withAlpha(AppColors.ink, 0.04)
                             : "transparent"
    }

    contentItem: Row {
        spacing: 14

        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: tile.iconName
            size: 22
            color: tile.selected ? AppColors.lavender : AppColors.text54
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: tile.label
            font.pixelSize: 15
            font.weight: tile.selected ? Font.Bold : Font.Medium
            color: tile.selected ? AppColors.ink : AppColors.text70
        }
    }
}
