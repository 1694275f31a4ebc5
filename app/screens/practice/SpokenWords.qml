import QtQuick
import QtQuick.Layouts
import Velorin

// The sentence's words with the weak ones marked; absent when the attempt
// came without pronunciation or nothing in it was clearly weak.
ColumnLayout {
    id: section

    property PracticeState session

    visible: session.spokenWords.length > 0
    spacing: 8

    Row {
        spacing: 6
        Icon {
            name: "graphic_eq"
            size: 18
            color: AppColors.text70
        }
        AppText {
            text: qsTr("How your words sounded")
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: AppColors.text70
        }
    }
    AppText {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: qsTr("The number on a marked word is how it sounded, out of 100. Click the word to hear its sounds.")
        font.pixelSize: 13
        color: AppColors.text54
    }
    Flow {
        Layout.fillWidth: true
        spacing: 6
        Repeater {
            model: section.session.spokenWords
            SpokenWordTile {
                required property var modelData
                entry: modelData
                onOpen: section.session.openSounds(modelData.index)
            }
        }
    }
}
