import QtQuick
import QtQuick.Layouts
import Velorin

// What the current sentence teaches: grammar, new words, booster words.
GlassCard {
    id: panel

    property PracticeState session
    readonly property var learn: session.learn

    accessibleName: qsTr("What to learn")

    contentItem: ColumnLayout {
        spacing: 10
        Row {
            spacing: 8
            Icon {
                name: "school"
                size: 20
                color: AppColors.periwinkle
            }
            AppText {
                text: qsTr("What to learn")
                font.pixelSize: 16
                font.weight: Font.Bold
                color: AppColors.ink
            }
        }
        AppText {
            visible: (panel.learn.grammar || "").length > 0
            text: "GRAMMAR"
            font.pixelSize: 11
            font.letterSpacing: 1.5
            color: AppColors.text54
        }
        AppText {
            Layout.fillWidth: true
            visible: (panel.learn.grammar || "").length > 0
            text: panel.learn.grammar || ""
            wrapMode: Text.WordWrap
            font.pixelSize: 14
            color: AppColors.text70
        }
        AppText {
            visible: (panel.learn.vocab || []).length > 0
            text: "NEW WORDS"
            font.pixelSize: 11
            font.letterSpacing: 1.5
            color: AppColors.text54
        }
        Repeater {
            model: panel.learn.vocab || []
            WordTile {
                required property var modelData
                Layout.fillWidth: true
                word: modelData.word
                meaning: modelData.meaning
                tintIndex: 0
                session: panel.session
            }
        }
        AppText {
            visible: (panel.learn.boosters || []).length > 0
            text: "SOUND NATURAL"
            font.pixelSize: 11
            font.letterSpacing: 1.5
            color: AppColors.text54
        }
        AppText {
            Layout.fillWidth: true
            visible: (panel.learn.boosters || []).length > 0
            text: qsTr("Small words natives add — easy to skip, big difference in how fluent you sound.")
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: AppColors.text54
        }
        Repeater {
            model: panel.learn.boosters || []
            WordTile {
                required property var modelData
                Layout.fillWidth: true
                word: modelData.word
                meaning: modelData.meaning
                tintIndex: 2
                session: panel.session
            }
        }
    }
}
