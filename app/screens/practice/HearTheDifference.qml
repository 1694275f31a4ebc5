import QtQuick
import QtQuick.Layouts
import Velorin

// Up to three phrase pairs: what was said, and what was meant, to hear slowly.
ColumnLayout {
    id: section

    property PracticeState session

    visible: session.differences.length > 0
    spacing: 8

    Row {
        spacing: 6
        Icon {
            name: "hearing"
            size: 18
            color: AppColors.text70
        }
        AppText {
            text: qsTr("Hear the difference")
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: AppColors.text70
        }
    }
    Repeater {
        model: section.session.differences
        RowLayout {
            id: pair
            required property var modelData
            spacing: 8
            PhraseChip {
                phrase: pair.modelData.spoken
                chipColor: AppColors.low
                tip: qsTr("What you said")
                onTapped: section.session.speakSlow(pair.modelData.spoken)
            }
            Icon {
                name: "arrow_forward"
                size: 16
                color: AppColors.text54
            }
            PhraseChip {
                phrase: pair.modelData.target
                chipColor: AppColors.good
                tip: qsTr("Correct")
                onTapped: section.session.speakSlow(pair.modelData.target)
            }
        }
    }
}
