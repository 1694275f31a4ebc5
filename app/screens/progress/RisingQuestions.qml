import QtQuick
import QtQuick.Layouts
import Velorin

// Questions said with a rising voice: this week against last, as two bars
// of "rose of asked".
ChartCard {
    id: card

    // ProgressState.risingQuestions
    property var figure: ({})

    title: qsTr("Questions said with a rising voice")
    caption: figure.empty ? qsTr("Say a few questions in practice — this shows how often your voice went up at the end.") : ""
    Accessible.role: Accessible.StaticText
    Accessible.name: figure.summary || ""

    Column {
        width: parent.width
        spacing: 10
        Repeater {
            model: [{
                    "name": qsTr("This week"),
                    "week": card.figure.thisWeek || {},
                    "ink": AppColors.accentText
                }, {
                    "name": qsTr("Last week"),
                    "week": card.figure.lastWeek || {},
                    "ink": AppColors.text38
                }]
            RowLayout {
                id: row
                required property var modelData
                width: parent.width
                spacing: 10
                Text {
                    Layout.preferredWidth: 78
                    text: row.modelData.name
                    font.pixelSize: 13
                    color: AppColors.text70
                    elide: Text.ElideRight
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 14
                    radius: 7
                    color: AppColors.ringTrack
                    Rectangle {
                        width: parent.width * (row.modelData.week.fraction || 0)
                        height: parent.height
                        radius: 7
                        color: row.modelData.ink
                    }
                }
                Text {
                    Layout.preferredWidth: 78
                    horizontalAlignment: Text.AlignRight
                    text: row.modelData.week.label || ""
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: AppColors.ink
                }
            }
        }
    }
}
