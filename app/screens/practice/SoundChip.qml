import QtQuick
import Velorin

// One sound of a word in a learner's spelling. A weak one has a heavy frame,
// a warning mark and the words "needs work", so colour is not all it has.
Rectangle {
    id: chip

    required property var sound
    readonly property bool weak: sound.weak
    readonly property color warn: AppColors.isDark ? AppColors.low : Qt.darker(AppColors.low, 1.7)

    implicitWidth: Math.max(64, column.implicitWidth + 20)
    implicitHeight: column.implicitHeight + 14
    radius: 12
    color: weak ? AppColors.withAlpha(AppColors.low, 0.22) : AppColors.withAlpha(AppColors.ink, 0.05)
    border.width: weak ? 2 : 1
    border.color: weak ? warn : AppColors.withAlpha(AppColors.ink, 0.14)
    Accessible.role: Accessible.StaticText
    Accessible.name: sound.name

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 1
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 2
            Icon {
                visible: chip.weak
                anchors.verticalCenter: parent.verticalCenter
                name: "priority_high"
                size: 16
                color: chip.warn
            }
            Text {
                text: chip.sound.letters
                font.pixelSize: 20
                font.weight: Font.Bold
                font.underline: chip.weak
                color: AppColors.ink
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("as in “%1”").arg(chip.sound.example)
            font.pixelSize: 11
            color: AppColors.text70
        }
        Text {
            visible: chip.weak
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("needs work")
            font.pixelSize: 11
            font.weight: Font.Bold
            color: chip.warn
        }
    }
}
