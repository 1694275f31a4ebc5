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
