import QtQuick
import QtQuick.Controls
import Velorin

// A filled text field without outline, radius 16.
TextField {
    id: field

    // Marks a field whose value was refused; its message sits under it.
    property bool invalid: false

    leftPadding: 16
    rightPadding: 16
    topPadding: 14
    bottomPadding: 14
    font.pixelSize: 15
    color: AppColors.ink
    placeholderTextColor: AppColors.text38
    Accessible.name: placeholderText

    background: Rectangle {
        radius: 16
        color: ThemeController.theme.textFieldFill
        border.width: field.invalid || field.activeFocus ? 2 : 0
        border.color: field.invalid ? AppColors.danger : AppColors.brandViolet
    }
}
