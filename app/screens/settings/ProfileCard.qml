import QtQuick
import QtQuick.Layouts
import Velorin

// The learner's name and level, kept on the server.
GlassCard {
    id: card

    required property SettingsState settings

    Layout.fillWidth: true
    visible: !card.settings.loadFailed
    accessibleName: qsTr("Profile")
    contentItem: ColumnLayout {
        spacing: 12
        SettingsHeading {
            text: qsTr("Profile")
        }
        FormField {
            Layout.fillWidth: true
            placeholderText: qsTr("Your name")
            text: card.settings.name
            onTextEdited: card.settings.name = text
        }
        AppText {
            text: qsTr("Level")
            font.weight: Font.DemiBold
        }
        SegmentedControl {
            Layout.fillWidth: true
            accessibleName: qsTr("Level")
            options: [{ label: qsTr("Beginner"), value: "beginner" }, { label: qsTr("Intermediate"), value: "intermediate" }, { label: qsTr("Advanced"), value: "advanced" }]
            value: card.settings.level
            onActivated: v => card.settings.level = v
        }
        SettingsNote {
            text: qsTr("The app promotes you automatically when you average 90%+ over 30 sentences.")
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            OutlinedButton {
                iconName: "lock"
                text: qsTr("Change password")
                onClicked: card.settings.changePassword()
                Accessible.onPressAction: card.settings.changePassword()
            }
            OutlinedButton {
                iconName: "key"
                text: qsTr("Get recovery code")
                onClicked: card.settings.getRecoveryCode()
                Accessible.onPressAction: card.settings.getRecoveryCode()
            }
        }
    }
}
