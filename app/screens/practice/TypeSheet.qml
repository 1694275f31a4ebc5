import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// Typing instead of speaking, when no speech recognition is at hand.
Drawer {
    id: sheet

    signal typed(string text)

    edge: Qt.BottomEdge
    width: parent ? parent.width : 400
    height: column.implicitHeight + 48
    modal: true
    onOpened: field.forceActiveFocus()
    onAboutToShow: field.text = ""

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.5)
    }

    background: Rectangle {
        color: ThemeController.theme.bottomSheet
        radius: 24
    }

    ColumnLayout {
        id: column
        width: Math.min(560, sheet.width) - 48
        x: (sheet.width - width) / 2
        y: 24
        spacing: 12
        AppText {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: qsTr("Speech recognition is not available here.")
            font.pixelSize: 17
            font.weight: Font.Bold
            color: AppColors.ink
        }
        AppText {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: qsTr("Say the sentence out loud, then type what you said:")
            font.pixelSize: 14
            color: AppColors.text70
        }
        FormField {
            id: field
            Layout.fillWidth: true
            placeholderText: qsTr("What you said")
            onAccepted: check.clicked()
        }
        FilledButton {
            id: check
            Layout.fillWidth: true
            text: qsTr("Check my sentence")
            Accessible.name: text
            Accessible.onPressAction: check.clicked()
            onClicked: {
                const value = field.text.trim();
                sheet.close();
                if (value.length > 0)
                    sheet.typed(value);
            }
        }
    }
}
