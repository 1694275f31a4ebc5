import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorin

// How many sentences a day the learner aims for.
GlassCard {
    id: card

    required property SettingsState settings

    // A line that opens another page: icon, title, subtitle and a chevron.
    component LinkRow: ItemDelegate {
        id: entry
        property string iconName
        property string title
        property string subtitle
        Accessible.role: Accessible.Button
        Accessible.name: title
        Accessible.description: subtitle
        Accessible.onPressAction: entry.clicked()
        background: Rectangle {
            radius: 12
            color: entry.down ? AppColors.withAlpha(AppColors.ink, 0.08) : entry.hovered || entry.visualFocus ? AppColors.withAlpha(AppColors.ink, 0.04) : "transparent"
        }
        contentItem: RowLayout {
            spacing: 12
            Icon {
                name: entry.iconName
                size: 22
                color: AppColors.text70
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    text: entry.title
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: AppColors.ink
                }
                Text {
                    Layout.fillWidth: true
                    text: entry.subtitle
                    wrapMode: Text.WordWrap
                    font.pixelSize: 13
                    color: AppColors.text54
                }
            }
            Icon {
                name: "chevron_right"
                size: 22
                color: AppColors.text54
            }
        }
    }

    Layout.fillWidth: true
    accessibleName: qsTr("Daily goal")
    contentItem: ColumnLayout {
        spacing: 8
        SettingsHeading {
            text: qsTr("Daily goal")
        }
        // The goal is the profile's: say why it is missing here.
        SettingsNote {
            visible: card.settings.loadFailed
            text: qsTr("Your daily goal shows once your profile loads.")
        }
        RowLayout {
            Layout.fillWidth: true
            visible: !card.settings.loadFailed
            spacing: 12
            Slider {
                Layout.fillWidth: true
                from: 3
                to: 30
                stepSize: 1
                snapMode: Slider.SnapAlways
                value: card.settings.dailyGoal
                onMoved: card.settings.dailyGoal = Math.round(value)
                Accessible.name: qsTr("Daily goal")
            }
            AppText {
                text: qsTr("%1 / day").arg(card.settings.dailyGoal)
                font.weight: Font.Bold
                Layout.preferredWidth: 64
                horizontalAlignment: Text.AlignRight
            }
        }
        LinkRow {
            Layout.fillWidth: true
            iconName: "notifications"
            title: qsTr("Notifications")
            subtitle: qsTr("Daily practice, word review, and streak rescue")
            onClicked: card.settings.openNotifications()
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    text: qsTr("Accent mix in dictation")
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: AppColors.ink
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Sometimes hear British or Australian voices so your ear generalizes")
                    wrapMode: Text.WordWrap
                    font.pixelSize: 13
                    color: AppColors.text54
                }
            }
            AppSwitch {
                checked: card.settings.accentMix
                onToggled: card.settings.accentMix = checked
                Accessible.name: qsTr("Accent mix in dictation")
                Accessible.description: qsTr("Sometimes hear British or Australian voices so your ear generalizes")
            }
        }
    }
}
