import QtQuick
import QtQuick.Layouts
import Velorin

// The sentence word by word with what the word diff found: a word left out
// is framed and labelled "missing" (struck through it would read as "delete
// this"), a word said instead shows what was said under it, an
// added word is shown with a plus. Each mark has its colour and its words,
// and a screen reader reads them as "is, missing".
ColumnLayout {
    id: view

    // [{text, kind, said, reading}] from the word marks model
    property var marks: []
    property real fontSize: 16

    spacing: 6
    visible: marks.length > 0

    Flow {
        Layout.fillWidth: true
        spacing: 6

        Repeater {
            model: view.marks

            Rectangle {
                id: word
                required property var modelData
                readonly property string kind: modelData.kind
                readonly property color ink: kind === "same" ? AppColors.ink : kind === "different" ? AppColors.bandInk(70) : kind === "missing" ? AppColors.bandInk(0) : AppColors.accentText

                implicitWidth: column.implicitWidth + (kind === "same" ? 0 : 12)
                implicitHeight: column.implicitHeight + (kind === "same" ? 0 : 6)
                radius: 8
                color: kind === "same" ? "transparent" : AppColors.withAlpha(ink, 0.12)
                border.width: kind === "extra" || kind === "missing" ? 1 : 0
                border.color: AppColors.withAlpha(ink, 0.5)
                Accessible.role: Accessible.StaticText
                Accessible.name: modelData.reading

                Column {
                    id: column
                    anchors.centerIn: parent
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: (word.kind === "extra" ? "+" : "") + word.modelData.text
                        font.pixelSize: view.fontSize
                        font.weight: word.kind === "same" ? Font.Normal : Font.DemiBold
                        color: word.ink
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: word.kind !== "same"
                        text: word.kind === "different" ? qsTr("said “%1”").arg(word.modelData.said) : word.kind === "missing" ? qsTr("missing") : qsTr("extra")
                        font.pixelSize: 11
                        color: word.ink
                    }
                }
            }
        }
    }
}
