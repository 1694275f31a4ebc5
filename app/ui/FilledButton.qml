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
    // A small spinner stands in for the icon; the owner ignores taps meanwhile.
    property bool busy: false
    property color fillColor: control.Material.accentColor
    property color textColor: "white"
    // For a button on a fixed-colour card, where the theme's grey would vanish.
    property color disabledFillColor: AppColors.withAlpha(AppColors.ink, 0.12)
    property color disabledTextColor: AppColors.text38
    readonly property color shownTextColor: enabled ? textColor : disabledTextColor

    highlighted: true
    font.capitalization: Font.MixedCase

    contentItem: RowLayout {
        spacing: 6
        Item {
            Layout.fillWidth: true
        }
        BusyIndicator {
            visible: control.busy
            running: visible
            Layout.preferredWidth: control.font.pixelSize + 6
            Layout.preferredHeight: control.font.pixelSize + 6
            padding: 0
            Material.accent: control.shownTextColor
        }
        Icon {
            visible: control.iconName.length > 0 && !control.busy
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
        color: !control.enabled ? control.disabledFillColor : control.down ? Qt.darker(control.fillColor, 1.18) : control.hovered || control.visualFocus ? Qt.lighter(control.fillColor, 1.1) : control.fillColor

        Behavior on color {
            ColorAnimation {
                duration: 120
            }
        }
    }
}
