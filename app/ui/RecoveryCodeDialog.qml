import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// Shows a new recovery code until the learner says it is saved; a click
// outside does not close it. "Copy" leaves it open.
AppDialog {
    id: dialog

    property string code
    property string text

    signal copyRequested(string code)

    function show(value) {
        code = value;
        open();
    }

    width: Math.min(440, parent ? parent.width - 32 : 440)
    closePolicy: Popup.NoAutoClose
    title: qsTr("Save your recovery code")

    ColumnLayout {
        width: parent.width
        spacing: 16

        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: dialog.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        TextEdit {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            readOnly: true
            selectByMouse: true
            text: dialog.code
            font.pixelSize: 26
            font.weight: Font.Black
            font.letterSpacing: 3
            color: AppColors.ink
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    footer: RowLayout {
        spacing: 8
        Item {
            Layout.fillWidth: true
        }
        OutlinedButton {
            iconName: "content_copy"
            text: qsTr("Copy")
            Layout.bottomMargin: 8
            Accessible.onPressAction: dialog.copyRequested(dialog.code)
            onClicked: dialog.copyRequested(dialog.code)
        }
        FilledButton {
            text: qsTr("I saved it")
            Layout.rightMargin: 20
            Layout.bottomMargin: 8
            Accessible.name: text
            Accessible.onPressAction: dialog.close()
            onClicked: dialog.close()
        }
    }
}
