import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorin

// The main action of a view, with an optional icon before its label.
// Material's raised button draws its fill through a shader effect, which the
// software renderer skips, leaving white text on the page; this fill is a
// plain shape.
Button {
    id: control

    property string iconName: ""
    property color fillColor: control.Material.accentColor
    property color textColor: "white"
    readonly property color shownTextColor: enabled ? textColor : AppColors.text38

    highlighted: true
    font.capitalization: Font.MixedCase

    contentItem: RowLayout {
        spacing: 6
        Item {
            Layout.fillWidth: true
        }
        Icon {
            visible: control.iconName.length > 0
            name: control.iconName
            size: control.font.pixelSize + 4
            color: control.shownTextColor
        }
        Text {
            text: control.text
            font: control.font
            color: control.shownTextColor
            elide: Text.ElideRight
        }
        Item {
            Layout.fillWidth: true
        }
    }

    background: Rectangle {
        implicitWidth: 88
        implicitHeight: 40
        radius: 12
        color: !control.enabled ? AppColors.withAlpha(AppColors.ink, 0.12) : control.down ? Qt.darker(control.fillColor, 1.18) : control.hovered || control.visualFocus ? Qt.lighter(control.fillColor, 1.1) : control.fillColor

        Behavior on color {
            ColorAnimation {
                duration: 120
            }
        }
    }
}
