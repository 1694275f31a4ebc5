import QtQuick
import QtQuick.Layouts
import Velorin

// Which microphone records, its level, and a test recording played back.
GlassCard {
    id: card

    required property SettingsState settings

    objectName: "microphoneCard"
    Layout.fillWidth: true
    accessibleName: qsTr("Microphone")
    contentItem: ColumnLayout {
        spacing: 10
        SettingsHeading {
            text: qsTr("Microphone")
        }
        SettingsNote {
            text: qsTr("Choose the microphone you speak into. The bar moves when it hears you.")
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: card.settings.microphones
                ChoiceChip {
                    required property var modelData
                    text: modelData.name
                    selected: card.settings.microphone === modelData.id
                    onClicked: card.settings.chooseMicrophone(modelData.id)
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 8
            radius: 4
            color: AppColors.withAlpha(AppColors.ink, 0.1)
            Accessible.role: Accessible.ProgressBar
            Accessible.name: qsTr("Microphone level")
            Rectangle {
                width: parent.width * Math.min(1, card.settings.micLevel)
                height: parent.height
                radius: parent.radius
                color: card.settings.micLevel > 0.9 ? AppColors.low : AppColors.good
                Behavior on width {
                    NumberAnimation {
                        duration: 60
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            OutlinedButton {
                text: qsTr("Test microphone")
                iconName: "mic"
                enabled: card.settings.micTest === SettingsState.MicIdle
                onClicked: card.settings.testMicrophone()
            }
            AppText {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: AppColors.text54
                text: card.settings.micTest === SettingsState.MicRecording ? qsTr("Recording for 3 seconds — say something…") : card.settings.micTest === SettingsState.MicPlaying ? qsTr("Playing back what you said…") : ""
                visible: text.length > 0
            }
        }
    }
}
