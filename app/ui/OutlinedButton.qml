import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// A secondary action: a hairline frame around an optional icon and the label.
// `pill` makes the small rounded chip used for playback actions.
Button {
    id: control

    property string iconName: ""
    property bool pill: false
    // An action that cannot be undone: label, icon and frame in the danger colour.
    property bool destructive: false
    // Label, icon and frame; a button on a tinted card takes the card's ink.
    property color inkColor: destructive ? AppColors.danger : AppColors.ink

    flat: true
    font.capitalization: Font.MixedCase
    font.pixelSize: pill ? 13 : 14
    Accessible.name: text

    contentItem: RowLayout {
        spacing: 6
        Item {
            Layout.fillWidth: true
        }
        Icon {
            visible: control.iconName.length > 0
            name: control.iconName
            size: control.font.pixelSize + 4
            color: control.inkColor
        }
        Text {
            text: control.text
            font: control.font
            color: control.enabled ? control.inkColor : AppColors.text38
            elide: Text.ElideRight
        }
        Item {
            Layout.fillWidth: true
        }
    }

    background: Rectangle {
        implicitWidth: control.pill ? 64 : 88
        implicitHeight: control.pill ? 34 : 40
        radius: control.pill ? height / 2 : 12
        color: control.down ? AppColors.withAlpha(control.inkColor, 0.1) : control.hovered || control.visualFocus ? AppColors.withAlpha(control.inkColor, 0.05) : "transparent"
        border.width: 1
        border.color: AppColors.withAlpha(control.inkColor, control.destructive ? 0.6 : 0.22)
    }
}
