import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorin

// The learner's data: keeping disputed takes, the export, and deleting the account.
GlassCard {
    id: card

    required property SettingsState settings

    objectName: "dataCard"
    Layout.fillWidth: true
    accessibleName: qsTr("Your data")
    contentItem: ColumnLayout {
        spacing: 10
        SettingsHeading {
            text: qsTr("Your data")
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    text: qsTr("Keep recordings of disputed scores")
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: AppColors.ink
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("When you say a score is wrong, keep the recording, the sentence and the transcript on this computer so the problem can be reproduced. They go into your export.")
                    wrapMode: Text.WordWrap
                    font.pixelSize: 13
                    color: AppColors.text54
                }
            }
            AppSwitch {
                checked: card.settings.keepDisputed
                onToggled: card.settings.keepDisputed = checked
                Accessible.name: qsTr("Keep recordings of disputed scores")
                Accessible.description: qsTr("Keeps the recording, the sentence and the transcript of a disputed score on this computer; they go into your export.")
            }
        }
        OutlinedButton {
            Layout.fillWidth: true
            iconName: "download"
            enabled: card.settings.exportState !== SettingsState.Exporting
            text: qsTr("Export my data")
            Accessible.onPressAction: card.settings.exportData()
            onClicked: card.settings.exportData()
        }
        RowLayout {
            Layout.fillWidth: true
            visible: card.settings.exportState !== SettingsState.ExportIdle
            spacing: 8
            BusyIndicator {
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
                visible: card.settings.exportState === SettingsState.Exporting
                running: visible
                // The style's accent is faint on a card in the dark.
                Material.accent: AppColors.accentIcon
            }
            AppText {
                objectName: "exportStatus"
                Layout.fillWidth: true
                // A long path may break anywhere, words only between them.
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: card.settings.exportState === SettingsState.ExportFailed
                       ? AppColors.bandInk(0) : AppColors.text54
                text: card.settings.exportState === SettingsState.Exporting
                      ? qsTr("Preparing your export…") : card.settings.exportText
            }
        }
        OutlinedButton {
            visible: card.settings.exportState === SettingsState.ExportDone
            iconName: "folder_open"
            text: qsTr("Open folder")
            Accessible.onPressAction: card.settings.openExportFolder()
            onClicked: card.settings.openExportFolder()
        }
        OutlinedButton {
            Layout.fillWidth: true
            iconName: "delete_forever"
            destructive: true
            text: qsTr("Delete my account")
            Accessible.onPressAction: card.settings.askDelete()
            onClicked: card.settings.askDelete()
        }
    }
}
