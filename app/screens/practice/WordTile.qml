import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// One word with its meaning, a star to save it and a speaker to hear it.
Rectangle {
    id: tile

    property string word
    property string meaning
    property int tintIndex: 0
    property PracticeState session
    readonly property bool starred: session.starredWords.length >= 0 && session.isStarred(word)

    implicitHeight: content.implicitHeight + 20
    radius: 14
    color: AppColors.tintFill(tintIndex)

    ColumnLayout {
        id: content
        x: 12
        y: 10
        width: parent.width - 24
        spacing: 2
        RowLayout {
            AppText {
                Layout.fillWidth: true
                text: tile.word
                font.pixelSize: 15
                font.weight: Font.Bold
                color: AppColors.tintInk(tile.tintIndex)
            }
            ToolButton {
                implicitWidth: 32
                implicitHeight: 32
                contentItem: Icon {
                    name: tile.starred ? "star" : "star_border"
                    size: 20
                    color: AppColors.tintInk(tile.tintIndex)
                }
                Accessible.name: (tile.starred ? qsTr("Unsave ") : qsTr("Save ")) + tile.word
                Accessible.onPressAction: tile.session.toggleStar(tile.word, tile.meaning)
                onClicked: tile.session.toggleStar(tile.word, tile.meaning)
            }
            ToolButton {
                implicitWidth: 32
                implicitHeight: 32
                contentItem: Icon {
                    name: "volume_up"
                    size: 20
                    color: AppColors.tintInk(tile.tintIndex)
                }
                Accessible.name: qsTr("Hear ") + tile.word
                Accessible.onPressAction: tile.session.speakWord(tile.word)
                onClicked: tile.session.speakWord(tile.word)
            }
        }
        AppText {
            Layout.fillWidth: true
            visible: tile.meaning.length > 0
            text: tile.meaning
            wrapMode: Text.WordWrap
            font.pixelSize: 13
            color: AppColors.withAlpha(AppColors.tintInk(tile.tintIndex), 0.8)
        }
    }
}
