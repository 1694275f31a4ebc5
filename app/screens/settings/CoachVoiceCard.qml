import QtQuick
import QtQuick.Layouts
import Velorin

// The coach's voice, heard before it is chosen, and the accent mix.
GlassCard {
    id: card

    required property SettingsState settings

    Layout.fillWidth: true
    accessibleName: qsTr("Coach voice")
    contentItem: ColumnLayout {
        spacing: 10
        SettingsHeading {
            text: qsTr("Coach voice")
        }
        SettingsNote {
            text: qsTr("Click a voice to preview it. These are the voices of this computer's speech service (speech-dispatcher); voices installed for it through your system's software manager show up here after a restart.")
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            ChoiceChip {
                text: qsTr("Automatic (best installed)")
                selected: card.settings.chosenVoice.length === 0
                onClicked: card.settings.previewVoice("")
            }
            Repeater {
                model: card.settings.voices
                ChoiceChip {
                    required property string modelData
                    text: modelData
                    selected: card.settings.chosenVoice === modelData
                    onClicked: card.settings.previewVoice(modelData)
                }
            }
        }
    }
}
