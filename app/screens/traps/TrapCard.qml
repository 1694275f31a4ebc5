import QtQuick
import QtQuick.Layouts
import Velorin

// One grammar trap: its title, rule, the wrong form struck through and the
// right one, in the ink of its pastel tint.
GlassCard {
    id: card

    required property var trap
    readonly property color ink: AppColors.tintInk(trap.tint)

    tint: AppColors.tintFill(trap.tint)
    tappable: true
    padding: 18
    accessibleName: qsTr("%1. %2 Wrong: %3. Right: %4.").arg(trap.title).arg(trap.rule).arg(trap.wrong).arg(trap.right)

    contentItem: ColumnLayout {
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                Layout.fillWidth: true
                text: card.trap.title
                wrapMode: Text.WordWrap
                font.pixelSize: 17
                font.weight: Font.Bold
                color: card.ink
            }
            // The whole card starts the drill; the sign is sized like a button
            // so it reads as one.
            Icon {
                name: "play_circle"
                size: 36
                color: card.ink
            }
        }
        Text {
            Layout.fillWidth: true
            text: card.trap.rule
            wrapMode: Text.WordWrap
            font.pixelSize: 14
            color: card.ink
        }
        Text {
            Layout.fillWidth: true
            text: "✗ " + card.trap.wrong
            wrapMode: Text.WordWrap
            font.pixelSize: 15
            font.strikeout: true
            color: AppColors.withAlpha(card.ink, 0.78)
        }
        Text {
            Layout.fillWidth: true
            text: "✓ " + card.trap.right
            wrapMode: Text.WordWrap
            font.pixelSize: 15
            font.weight: Font.Bold
            color: card.ink
        }
    }
}
