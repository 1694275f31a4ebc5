import QtQuick
import QtQuick.Layouts
import Velorin

// The coach's analysis of the learner's mistakes: what to fix first, and a
// drill on it.
CoachCard {
    id: card

    required property ProgressState progressState
    readonly property bool ready: !progressState.analyzing
                                  && progressState.insightsPhase === ProgressState.InsightsReady

    title: qsTr("AI Weakness Radar")
    iconName: "radar"
    intro: qsTr("Your coach studies your mistake history and finds what to fix first.")
    thinking: progressState.analyzing
    thinkingMessage: qsTr("Studying your mistakes…")

    FilledButton {
        visible: !card.progressState.analyzing && card.progressState.insightsPhase === ProgressState.NoInsights
        text: qsTr("Analyze my mistakes")
        iconName: "auto_awesome"
        Accessible.name: text
        Accessible.onPressAction: card.progressState.analyze()
        onClicked: card.progressState.analyze()
    }
    AppText {
        Layout.fillWidth: true
        visible: !card.progressState.analyzing && card.progressState.insightsPhase === ProgressState.InsightsNotReady
        wrapMode: Text.WordWrap
        text: qsTr("Not enough practice history yet — do a few sessions first!")
        font.pixelSize: 14
        color: AppColors.text70
    }
    Repeater {
        model: card.ready ? card.progressState.weaknesses : []
        ColumnLayout {
            required property var modelData
            Layout.fillWidth: true
            spacing: 2
            AppText {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "🎯 " + modelData.title
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            AppText {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: modelData.detail
                font.pixelSize: 13
                color: AppColors.text70
            }
        }
    }
    FilledButton {
        Layout.fillWidth: true
        visible: card.ready
        // The spinner says what it waits for.
        text: card.progressState.drilling ? qsTr("Preparing your drill…") : qsTr("Practice my weak spots")
        iconName: "fitness_center"
        busy: card.progressState.drilling
        Accessible.name: qsTr("Practice my weak spots")
        Accessible.description: card.progressState.drilling ? qsTr("Preparing your drill…") : ""
        Accessible.onPressAction: if (!card.progressState.drilling) card.progressState.practiceWeakSpots()
        onClicked: if (!card.progressState.drilling) card.progressState.practiceWeakSpots()
    }
    OutlinedButton {
        Layout.alignment: Qt.AlignHCenter
        visible: card.ready
        text: qsTr("Re-analyze")
        iconName: "refresh"
        Accessible.onPressAction: card.progressState.analyze()
        onClicked: card.progressState.analyze()
    }
}
