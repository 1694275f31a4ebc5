import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// The Cancel / confirm row at the foot of a dialog.
RowLayout {
    id: footer

    property string cancelText: qsTr("Cancel")
    required property string confirmText
    property bool confirmEnabled: true

    signal cancelled
    signal confirmed

    spacing: 8

    // Flat text buttons in the kit's accent, readable on the dialog in both
    // themes (the style's own colour follows a theme the dialog may not get).
    component FooterButton: Button {
        id: button
        flat: true
        implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
        Accessible.name: text
        contentItem: Text {
            text: button.text
            font: button.font
            color: button.enabled ? AppColors.accentText : AppColors.text38
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    Item {
        Layout.fillWidth: true
    }
    FooterButton {
        text: footer.cancelText
        Layout.bottomMargin: 8
        Accessible.onPressAction: footer.cancelled()
        onClicked: footer.cancelled()
    }
    FooterButton {
        text: footer.confirmText
        enabled: footer.confirmEnabled
        Layout.rightMargin: 12
        Layout.bottomMargin: 8
        Accessible.onPressAction: footer.confirmed()
        onClicked: footer.confirmed()
    }
}
