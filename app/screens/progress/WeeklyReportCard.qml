import QtQuick
import QtQuick.Layouts
import Velorin

// The coach's weekly report: written on request, then kept for the pane's life.
CoachCard {
    id: card

    required property ProgressState progressState

    title: qsTr("Weekly Coach Report")
    iconName: "summarize"
    iconColor: AppColors.bandInk(100)
    intro: qsTr("Your coach reads this week's numbers and writes you a plan.")
    thinking: progressState.writingReport
    thinkingMessage: qsTr("Writing your report…")

    FilledButton {
        visible: !card.progressState.writingReport && !card.progressState.hasReport
        text: qsTr("Write my report")
        iconName: "auto_awesome"
        Accessible.name: text
        Accessible.onPressAction: card.progressState.writeReport()
        onClicked: card.progressState.writeReport()
    }
    AppText {
        Layout.fillWidth: true
        visible: !card.progressState.writingReport && card.progressState.hasReport
        wrapMode: Text.WordWrap
        text: card.progressState.report
        lineHeight: 1.5
        font.pixelSize: 14
    }
}
