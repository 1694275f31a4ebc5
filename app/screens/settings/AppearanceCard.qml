import QtQuick
import QtQuick.Layouts
import Velorin

// Light, dark or the system's choice.
GlassCard {
    id: card

    required property SettingsState settings

    Layout.fillWidth: true
    accessibleName: qsTr("Appearance")
    contentItem: ColumnLayout {
        spacing: 10
        SettingsHeading {
            text: qsTr("Appearance")
        }
        SegmentedControl {
            Layout.fillWidth: true
            accessibleName: qsTr("Appearance")
            options: [{ label: qsTr("Auto"), value: ThemeController.System, icon: "brightness_auto" }, { label: qsTr("Light"), value: ThemeController.Light, icon: "light_mode" }, { label: qsTr("Dark"), value: ThemeController.Dark, icon: "dark_mode" }]
            value: ThemeController.mode
            onActivated: v => card.settings.setTheme(v)
        }
    }
}
