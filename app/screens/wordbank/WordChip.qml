import QtQuick
import QtQuick.Controls
import Velorin

// A difficult word: tap to pick it for a drill, the small cross removes it
// from the bank. Its meaning shows as a tooltip.
AbstractButton {
    id: chip

    required property string word
    property string meaning
    property bool selected: false

    signal toggled
    signal removed

    checkable: true
    checked: selected
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    implicitHeight: 36

    Accessible.role: Accessible.CheckBox
    Accessible.name: word
    Accessible.description: meaning
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: chip.toggled()
    Accessible.onToggleAction: chip.toggled()
    onClicked: chip.toggled()
    Keys.onDeletePressed: chip.removed()

    ToolTip.visible: (hovered || visualFocus) && meaning.length > 0
    ToolTip.delay: 400
    ToolTip.text: meaning

    background: Rectangle {
        radius: height / 2
        color: chip.selected ? AppColors.withAlpha(AppColors.brandViolet, AppColors.isDark ? 0.45 : 0.2) : chip.hovered ? AppColors.withAlpha(AppColors.ink, 0.06) : "transparent"
        border.width: chip.visualFocus ? 2 : 1
        border.color: chip.selected || chip.visualFocus ? AppColors.brandViolet : AppColors.withAlpha(AppColors.ink, 0.22)
    }

    leftPadding: 10
    rightPadding: 2
    contentItem: Row {
        spacing: 4
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            visible: chip.selected
            name: "check"
            size: 16
            color: AppColors.isDark ? AppColors.lavender : AppColors.brandViolet
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.word
            font.pixelSize: 14
            font.weight: chip.selected ? Font.DemiBold : Font.Normal
            color: AppColors.ink
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            // Small to look at, but a full target to hit.
            width: 32
            height: 32
            padding: 4
            iconName: "close"
            iconSize: 16
            iconColor: AppColors.text54
            tip: qsTr("Remove “%1” from your difficult words").arg(chip.word)
            focusPolicy: Qt.NoFocus
            onClicked: chip.removed()
        }
    }
}
