import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// Every kit component on one page, for looking at them (scripts/kit-gallery.sh).
ApplicationWindow {
    width: 900
    height: 700
    visible: true
    color: AppColors.pageBackground
    font.family: "Inter"

    RowLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 24

        ColumnLayout {
            spacing: 20
            Layout.alignment: Qt.AlignTop

            RowLayout {
                spacing: 18
                AnimatedRing { value: 84.6; label: "Accuracy"; sublabel: "mid band"; size: 96 }
                AnimatedRing { value: 100; label: "Fluency"; size: 96 }
                AnimatedRing { value: 42; label: "Low"; sublabel: "below 60"; size: 96 }
            }

            RowLayout {
                spacing: 60
                Layout.leftMargin: 30
                Layout.topMargin: 30
                MicButton { size: 72 }
                MicButton { size: 72; listening: true }
                MicButton { size: 72; busy: true }
            }

            GlassCard {
                Layout.topMargin: 30
                Layout.preferredWidth: 380
                accessibleName: "Plain card"
                contentItem: Row {
                    spacing: 14
                    IconBadge { icon: "record_voice_over"; size: 40 }
                    Text { text: "A plain card 🎯 with a badge"; color: AppColors.ink; font.pixelSize: 16; anchors.verticalCenter: parent.verticalCenter }
                }
            }

            Row {
                spacing: 10
                Repeater {
                    model: 6
                    GlassCard {
                        required property int index
                        tint: AppColors.tintFill(index)
                        padding: 14
                        contentItem: Text { text: "Tint"; color: AppColors.tintInk(parent ? 0 : 0); font.bold: true }
                    }
                }
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 380
            spacing: 20

            AiThinking {
                Layout.fillWidth: true
                message: "Your coach is listening…"
                subtitle: "This takes a few seconds"
                showTips: true
            }
            PageHeader {
                Layout.fillWidth: true
                title: "A page title"
                icon: "fact_check"
            }
            SegmentedControl {
                id: segments
                Layout.fillWidth: true
                options: [{ label: "Light", value: "light", icon: "light_mode" }, { label: "Dark", value: "dark", icon: "dark_mode" }, { label: "System", value: "system" }]
                value: "dark"
                onActivated: v => segments.value = v
            }
            Row {
                spacing: 8
                IconButton { iconName: "close"; tip: "Remove" }
                IconButton { iconName: "volume_up"; tip: "Listen" }
                IconButton { iconName: "delete"; tip: "Disabled"; enabled: false }
            }
            AppText {
                Layout.fillWidth: true
                text: "Accessible text reads as it stands."
                wrapMode: Text.WordWrap
            }
            DialogFooter {
                Layout.fillWidth: true
                confirmText: "Save"
            }
        }
    }
}
