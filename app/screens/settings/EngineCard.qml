import QtQuick
import QtQuick.Layouts
import Velorin

// Where the coach thinks: on the server or on this device, with the model's download.
GlassCard {
    id: card

    required property SettingsState settings

    Layout.fillWidth: true
    accessibleName: qsTr("AI engine")
    contentItem: ColumnLayout {
        spacing: 10
        SettingsHeading {
            text: qsTr("AI engine")
        }
        SettingsNote {
            text: qsTr("Server: best quality coaching from the big AI on your computer. On-device: practice anywhere, even offline — simpler coaching, and sessions are not saved to your progress.")
        }
        SegmentedControl {
            Layout.fillWidth: true
            accessibleName: qsTr("AI engine")
            options: [{ label: qsTr("Server"), value: "server", icon: "dns" }, { label: qsTr("On-device"), value: "device", icon: "smartphone" }]
            value: card.settings.engine
            onActivated: v => card.settings.chooseEngine(v)
        }
        ColumnLayout {
            Layout.fillWidth: true
            visible: card.settings.downloading
            spacing: 6
            Rectangle {
                Layout.fillWidth: true
                height: 8
                radius: 4
                color: AppColors.ringTrack
                Rectangle {
                    width: parent.width * Math.max(0, Math.min(1, card.settings.downloadPercent / 100))
                    height: parent.height
                    radius: 4
                    color: AppColors.brandViolet
                }
            }
            AppText {
                text: qsTr("Downloading model… %1%").arg(Math.round(card.settings.downloadPercent))
                font.pixelSize: 13
                color: AppColors.text70
            }
        }
        RowLayout {
            visible: !card.settings.downloading && card.settings.modelInstalled
            spacing: 8
            Icon {
                name: "check_circle"
                size: 20
                color: AppColors.isDark ? AppColors.good : "#2E7D32"
            }
            AppText {
                text: qsTr("On-device model installed")
            }
        }
        OutlinedButton {
            visible: !card.settings.downloading && !card.settings.modelInstalled
            iconName: "download"
            text: qsTr("Download offline AI")
            onClicked: card.settings.downloadModel()
            Accessible.onPressAction: card.settings.downloadModel()
        }
        SettingsNote {
            visible: !card.settings.downloading && !card.settings.modelInstalled
            text: qsTr("One-time download · about 550 MB · stays on this device")
        }
    }
}
