import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// The sounds of one weak word: which one needs work, what was heard instead,
// hearing it slowly and saying just that word again. Escape closes it.
AppDialog {
    id: dialog

    property WordSoundsState panel
    readonly property bool listening: panel !== null && panel.retake === WordSoundsState.Listening
    readonly property bool shown: panel !== null && panel.shown

    width: Math.min(460, (parent ? parent.width : 460) - 32)
    title: panel ? qsTr("Sounds of “%1”").arg(panel.word) : ""
    focus: true
    onShownChanged: shown ? open() : close()
    // Keys go to the panel, not to the page behind it.
    onOpened: hearButton.forceActiveFocus()
    onClosed: if (panel) panel.close()

    ColumnLayout {
        width: parent.width
        spacing: 12

        AppText {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: dialog.panel ? qsTr("Pronunciation %1 out of 100").arg(dialog.panel.score) : ""
            font.pixelSize: 14
            color: AppColors.text70
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: dialog.panel ? dialog.panel.sounds : []
                SoundChip {
                    required property var modelData
                    sound: modelData
                }
            }
        }
        Repeater {
            model: dialog.panel ? dialog.panel.heardLines : []
            AppText {
                required property string modelData
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: modelData
                font.pixelSize: 15
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            OutlinedButton {
                id: hearButton
                pill: true
                iconName: "slow_motion_video"
                text: qsTr("Hear it slowly")
                Accessible.onPressAction: dialog.panel.hearSlowly()
                onClicked: dialog.panel.hearSlowly()
            }
            OutlinedButton {
                pill: true
                enabled: dialog.panel && dialog.panel.retake !== WordSoundsState.Checking
                iconName: dialog.listening ? "stop" : "mic"
                text: dialog.listening ? qsTr("Stop") : qsTr("Say it again")
                Accessible.name: dialog.listening ? qsTr("Stop recording") : qsTr("Say “%1” again").arg(dialog.panel ? dialog.panel.word : "")
                Accessible.onPressAction: dialog.panel.toggleRecording()
                onClicked: dialog.panel.toggleRecording()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 4
            visible: dialog.panel !== null && dialog.panel.retake !== WordSoundsState.Idle
            implicitHeight: 1
            color: AppColors.hairline
        }
        AppText {
            visible: dialog.panel !== null && dialog.panel.retake !== WordSoundsState.Idle
            text: qsTr("Your new try")
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: AppColors.text70
        }
        AppText {
            Layout.fillWidth: true
            visible: dialog.panel && (dialog.listening || dialog.panel.retake === WordSoundsState.Checking)
            wrapMode: Text.WordWrap
            text: dialog.listening ? qsTr("Listening… say the word, then click Stop.") : qsTr("Checking…")
            font.italic: true
            font.pixelSize: 14
            color: AppColors.text70
        }
        AppText {
            Layout.fillWidth: true
            visible: dialog.panel && dialog.panel.retake === WordSoundsState.Heard && dialog.panel.retakeHeard.length > 0
            wrapMode: Text.WordWrap
            text: dialog.panel ? qsTr("You said: “%1”").arg(dialog.panel.retakeHeard) : ""
            font.italic: true
            font.pixelSize: 15
            color: AppColors.text70
        }
        AppText {
            Layout.fillWidth: true
            visible: text.length > 0
            wrapMode: Text.WordWrap
            text: dialog.panel ? dialog.panel.retakeVerdict : ""
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        Flow {
            Layout.fillWidth: true
            visible: dialog.panel && dialog.panel.retakeSounds.length > 0
            spacing: 8
            Repeater {
                model: dialog.panel ? dialog.panel.retakeSounds : []
                SoundChip {
                    required property var modelData
                    sound: modelData
                }
            }
        }
    }

    footer: RowLayout {
        Item {
            Layout.fillWidth: true
        }
        Button {
            flat: true
            text: qsTr("Close")
            Layout.rightMargin: 12
            Layout.bottomMargin: 8
            Accessible.name: text
            Accessible.onPressAction: dialog.close()
            onClicked: dialog.close()
        }
    }
}
