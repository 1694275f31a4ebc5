import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The Cancel / confirm row at the foot of a dialog.
RowLayout {
    id: footer

    property string cancelText: qsTr("Cancel")
    required property string confirmText
    property bool confirmEnabled: true

    signal cancelled
    signal confirmed

    spacing: 8

    Item {
        Layout.fillWidth: true
    }
    Button {
        flat: true
        text: footer.cancelText
        Layout.bottomMargin: 8
        Accessible.name: text
        Accessible.onPressAction: footer.cancelled()
        onClicked: footer.cancelled()
    }
    Button {
        flat: true
        text: footer.confirmText
        enabled: footer.confirmEnabled
        Layout.rightMargin: 12
        Layout.bottomMargin: 8
        Accessible.name: text
        Accessible.onPressAction: footer.confirmed()
        onClicked: footer.confirmed()
    }
}
