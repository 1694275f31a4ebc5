import QtQuick
import QtQuick.Layouts
import Velorin

// A card where the coach writes something for the learner: an icon and a
// title, what the coach will do, a spinner that says what it waits for, and
// below them whatever the card shows.
GlassCard {
    id: card

    property string title
    property string iconName
    property color iconColor: AppColors.accentIcon
    property string intro
    property bool thinking: false
    property string thinkingMessage
    default property alias content: rest.data

    accessibleName: title

    // The body holds the cards' own content through `rest`; built at once.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 10
        RowLayout {
            spacing: 8
            Icon {
                name: card.iconName
                size: 22
                color: card.iconColor
            }
            AppText {
                Layout.fillWidth: true
                text: card.title
                font.pixelSize: 17
                font.weight: Font.Bold
            }
        }
        AppText {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: card.intro
            font.pixelSize: 14
            color: AppColors.text70
        }
        AiThinking {
            Layout.fillWidth: true
            visible: card.thinking
            message: card.thinkingMessage
        }
        ColumnLayout {
            id: rest
            Layout.fillWidth: true
            spacing: 10
        }
    }
}
