import QtQuick
import QtQuick.Controls
import Velorin

// An on/off switch drawn with plain shapes (Material's handle is a shader
// effect, which the software renderer skips).
Switch {
    id: control

    indicator: Rectangle {
        implicitWidth: 44
        implicitHeight: 24
        x: control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 12
        color: control.checked ? AppColors.brandViolet : AppColors.withAlpha(AppColors.ink, 0.22)
        border.width: control.visualFocus ? 2 : 0
        border.color: AppColors.ink

        Rectangle {
            x: control.checked ? parent.width - width - 3 : 3
            y: 3
            width: 18
            height: 18
            radius: 9
            color: "white"

            Behavior on x {
                NumberAnimation {
                    duration: 120
                }
            }
        }
    }
    contentItem: Item {}
}
