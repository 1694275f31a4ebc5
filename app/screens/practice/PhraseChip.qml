import QtQuick
import QtQuick.Controls
import Velorin

// A phrase to hear slowly, in the colour of what it is.
AbstractButton {
    id: chip

    property string phrase
    property color chipColor
    property string tip

    implicitWidth: contentItem.implicitWidth + 12
    implicitHeight: 34
    Accessible.role: Accessible.Button
    Accessible.name: tip + ": " + phrase
    Accessible.onPressAction: chip.tapped()
    onClicked: chip.tapped()
    ToolTip.visible: hovered
    ToolTip.text: tip

    signal tapped

    background: Rectangle {
        radius: 17
        color: AppColors.withAlpha(chip.chipColor, chip.down ? 0.32 : 0.18)
        border.width: 1
        border.color: AppColors.withAlpha(chip.chipColor, 0.6)
    }
    contentItem: Row {
        spacing: 6
        leftPadding: 12
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "“" + chip.phrase + "”"
            font.pixelSize: 14
            color: AppColors.ink
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "volume_up"
            size: 16
            color: chip.chipColor
        }
    }
}
