import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorin

// The main action of a view. Material's raised button draws its fill through
// a shader effect, which the software renderer skips, leaving white text on
// the page; this fill is a plain shape.
Button {
    id: control

    highlighted: true
    font.capitalization: Font.MixedCase

    background: Rectangle {
        implicitWidth: 88
        implicitHeight: 40
        radius: 12
        color: !control.enabled ? AppColors.withAlpha(AppColors.ink, 0.12) : control.down ? Qt.darker(control.Material.accentColor, 1.18) : control.hovered || control.visualFocus ? Qt.lighter(control.Material.accentColor, 1.1) : control.Material.accentColor

        Behavior on color {
            ColorAnimation {
                duration: 120
            }
        }
    }
}
