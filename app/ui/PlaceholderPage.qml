import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// A plainly titled page for a screen that a later version brings. It says so
// and offers nothing that pretends to work.
AiBackground {
    id: page

    property string title
    property string note: qsTr("This part of Velorin is not built yet.")
    // Set for a page pushed on a stack, so it can be closed.
    property Navigator navigator: null

    Accessible.role: Accessible.Pane
    Accessible.name: title

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        RowLayout {
            spacing: 8
            visible: page.navigator !== null

            ToolButton {
                text: "arrow_back"
                font.family: "Material Icons"
                font.pixelSize: 22
                Accessible.name: qsTr("Back")
                Accessible.onPressAction: page.navigator.pop()
                ToolTip.text: qsTr("Back")
                ToolTip.visible: hovered
                onClicked: page.navigator.pop()
            }
        }

        Label {
            text: page.title
            font.pixelSize: 28
            font.weight: Font.ExtraBold
            color: AppColors.ink
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Label {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: page.note
            font.pixelSize: 15
            color: AppColors.text54
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
