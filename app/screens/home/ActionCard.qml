import QtQuick
import QtQuick.Layouts
import Velorin

// One activity card: icon disc, title and subtitle in the tint's ink.
GlassCard {
    id: card

    property int tintIndex: 0
    property string icon
    property string title
    property string subtitle
    property bool wide: false

    Layout.fillWidth: true
    Layout.preferredWidth: 1
    Layout.fillHeight: !wide
    tint: AppColors.tintFill(tintIndex)
    tappable: enabled
    padding: 18
    accessibleName: title + ". " + subtitle
    background.opacity: enabled ? 1 : 0.45

    contentItem: GridLayout {
        columns: card.wide ? 4 : 1
        rowSpacing: 10
        columnSpacing: 14

        Rectangle {
            width: 40
            height: 40
            radius: 20
            color: AppColors.withAlpha(AppColors.tintInk(card.tintIndex), 0.12)
            Icon {
                anchors.centerIn: parent
                name: card.icon
                size: 22
                color: AppColors.tintInk(card.tintIndex)
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                Layout.fillWidth: true
                text: card.title
                font.pixelSize: 16
                font.weight: Font.Bold
                color: AppColors.tintInk(card.tintIndex)
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                // A number stays on the line of the word it counts, and a
                // line breaks after a "•", not before it.
                text: card.subtitle.replace(/(\d) /g, "$1\u00a0").replace(/ •/g, "\u00a0•")
                font.pixelSize: 13
                color: AppColors.withAlpha(AppColors.tintInk(card.tintIndex), 0.78)
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        Icon {
            visible: card.wide
            name: "chevron_right"
            size: 24
            color: AppColors.tintInk(card.tintIndex)
        }
    }
}
