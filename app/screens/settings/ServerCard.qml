import QtQuick
import QtQuick.Layouts
import Velorin

// The address of the learner's server.
GlassCard {
    id: card

    required property SettingsState settings

    Layout.fillWidth: true
    accessibleName: qsTr("Server")
    contentItem: ColumnLayout {
        spacing: 10
        SettingsHeading {
            text: qsTr("Server")
        }
        SettingsNote {
            text: qsTr("Leave empty when the server runs on this computer. Otherwise enter its address, for example:")
        }
        // On a line of its own: an address broken across lines misleads.
        SettingsNote {
            text: "http://192.168.1.20:5294"
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            font.family: "monospace"
        }
        FormField {
            Layout.fillWidth: true
            placeholderText: qsTr("This computer")
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            text: card.settings.serverAddress
            onTextEdited: card.settings.serverAddress = text
            onAccepted: card.settings.save()
            Accessible.name: qsTr("Server address")
        }
    }
}
