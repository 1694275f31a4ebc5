import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// An on/off switch drawn with plain shapes (Material's handle is a shader
// effect, which the software renderer skips).
Switch {
    id: control

    // The track ends where the row ends, in line with the card's padding, and
    // a crowded row squeezes its text, not the switch.
    leftPadding: 0
    rightPadding: 0
    // The style sizes the switch by its (empty) label alone: the track must
    // count, or it hangs out of its row.
    implicitWidth: implicitIndicatorWidth + leftPadding + rightPadding
    implicitHeight: Math.max(32, implicitIndicatorHeight + topPadding + bottomPadding)
    Layout.minimumWidth: implicitWidth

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
