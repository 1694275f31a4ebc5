import QtQuick
import QtQuick.Controls
import Velorin

// A chip that shows whether it is the chosen one; tapping reports it.
AbstractButton {
    id: chip

    property bool selected: false

    checkable: false
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    implicitHeight: 36
    leftPadding: 14
    rightPadding: 14
    font.pixelSize: 14

    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: chip.clicked()
    Keys.onReturnPressed: chip.clicked()
    Keys.onSpacePressed: chip.clicked()

    background: Rectangle {
        radius: height / 2
        color: chip.selected ? AppColors.withAlpha(AppColors.brandViolet, AppColors.isDark ? 0.45 : 0.2) : chip.hovered ? AppColors.withAlpha(AppColors.ink, 0.06) : "transparent"
        border.width: chip.visualFocus ? 2 : 1
        border.color: chip.selected || chip.visualFocus ? AppColors.brandViolet : AppColors.withAlpha(AppColors.ink, 0.22)
    }
    contentItem: Text {
        text: chip.text
        font.pixelSize: chip.font.pixelSize
        font.weight: chip.selected ? Font.DemiBold : Font.Normal
        color: AppColors.ink
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
    }
}
