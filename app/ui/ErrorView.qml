import QtQuick
import QtQuick.Layouts
import Velorin

// A failed load: what went wrong and the button that tries again.
ColumnLayout {
    id: view

    property string text
    property string buttonText: qsTr("Retry")

    signal retry

    spacing: 18
    width: Math.min(440, parent ? parent.width - 48 : 440)

    AppText {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: view.text.length > 0 ? view.text : qsTr("Something went wrong")
        color: AppColors.text70
        font.pixelSize: 16
    }
    FilledButton {
        Layout.alignment: Qt.AlignHCenter
        text: view.buttonText
        Accessible.name: text
        Accessible.onPressAction: view.retry()
        onClicked: view.retry()
    }
}
