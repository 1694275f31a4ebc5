import QtQuick
import QtQuick.Controls
import Velorin

// One word of the sentence under the result. A weak word is coloured by its
// pronunciation score, carries the score and a mark, and opens its sounds.
AbstractButton {
    id: tile

    required property var entry
    readonly property bool weak: entry.weak
    // The band colours are made for dark grounds; on a light card the frame
    // and the mark need a darker shade to stand out.
    readonly property color bandColor: weak ? AppColors.bandColor(entry.score) : AppColors.ink
    readonly property color strong: AppColors.isDark ? bandColor : Qt.darker(bandColor, 1.6)

    signal open

    focusPolicy: weak ? Qt.StrongFocus : Qt.NoFocus
    implicitWidth: label.implicitWidth + 24
    implicitHeight: 36
    Accessible.role: weak ? Accessible.Button : Accessible.StaticText
    Accessible.name: entry.name
    Accessible.onPressAction: if (weak) tile.open()
    onClicked: if (weak) tile.open()
    Keys.onReturnPressed: if (weak) tile.open()
    Keys.onEnterPressed: if (weak) tile.open()

    background: Rectangle {
        radius: 10
        color: tile.weak ? AppColors.withAlpha(tile.bandColor, tile.down ? 0.40 : 0.24) : "transparent"
        border.width: tile.weak ? (tile.visualFocus ? 3 : 2) : 1
        border.color: tile.weak ? tile.strong : AppColors.withAlpha(AppColors.ink, 0.12)
    }
    contentItem: Item {}

    Row {
        id: label
        anchors.centerIn: parent
        spacing: 6
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: tile.entry.text
            font.pixelSize: 15
            font.weight: tile.weak ? Font.Bold : Font.Normal
            font.underline: tile.weak
            color: tile.weak ? AppColors.ink : AppColors.text70
        }
        Rectangle {
            visible: tile.weak
            anchors.verticalCenter: parent.verticalCenter
            width: score.implicitWidth + 10
            height: 20
            radius: 10
            color: tile.strong
            Text {
                id: score
                anchors.centerIn: parent
                text: tile.entry.score
                font.pixelSize: 11
                font.weight: Font.Bold
                color: AppColors.isDark ? "#1E1B2E" : "white"
            }
        }
    }
}
