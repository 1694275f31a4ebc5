import QtQuick
import QtQuick.Controls
import Velorin

// A button that shows only an icon; `tip` is both its tooltip and the name a
// screen reader says.
ToolButton {
    id: control

    property string iconName
    property string tip
    property color iconColor: AppColors.ink
    property real iconSize: 22

    // However small the icon, a target of at least 32 × 32.
    implicitWidth: Math.max(32, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)

    contentItem: Icon {
        name: control.iconName
        size: control.iconSize
        color: control.enabled ? control.iconColor : AppColors.text38
    }

    ToolTip.visible: (hovered || visualFocus) && tip.length > 0
    ToolTip.delay: 400
    ToolTip.text: tip
    Accessible.role: Accessible.Button
    Accessible.name: tip
    Accessible.onPressAction: control.clicked()
}
