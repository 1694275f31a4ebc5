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
    // The confirm button undoes nothing (deleting for good): filled in the
    // danger colour so it cannot pass for Cancel.
    property bool confirmDestructive: false

    signal cancelled
    signal confirmed

    spacing: 8

    // Flat text buttons in the kit's accent, readable on the dialog in both
    // themes (the style's own colour follows a theme the dialog may not get).
    component FooterButton: Button {
        id: button
        property bool destructive: false
        flat: true
        implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
        leftPadding: destructive ? 16 : 8
        rightPadding: destructive ? 16 : 8
        Accessible.name: text
        contentItem: Text {
            text: button.text
            font: button.font
            color: !button.enabled ? AppColors.text38 : button.destructive ? AppColors.onDanger : AppColors.accentText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitWidth: 64
            implicitHeight: 40
            radius: 12
            color: button.destructive ? (button.enabled ? AppColors.danger : AppColors.withAlpha(AppColors.ink, 0.12))
                                      : button.down ? AppColors.withAlpha(AppColors.ink, 0.1)
                                      : button.hovered || button.visualFocus ? AppColors.withAlpha(AppColors.ink, 0.05) : "transparent"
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
        destructive: footer.confirmDestructive
        enabled: footer.confirmEnabled
        Layout.rightMargin: 12
        Layout.bottomMargin: 8
        Accessible.onPressAction: footer.confirmed()
        onClicked: footer.confirmed()
    }
}
