import QtQuick
import QtQuick.Layouts
import Velorin

// A practice topic: icon disc at the top, title and description at the bottom.
GlassCard {
    id: card

    property var topic: ({})
    property int tintIndex: 0
    property int entranceDelay: 0
    property bool play: false
    property bool entered: false

    tint: AppColors.tintFill(tintIndex)
    tappable: true
    padding: 16
    accessibleName: (topic.title || "") + ". " + (topic.description || "")
    opacity: entered ? 1 : 0
    scale: entered ? 1 : 0.92

    onPlayChanged: if (play && !entered) intro.start()
    Component.onCompleted: if (play) entered = true

    SequentialAnimation {
        id: intro
        PauseAnimation {
            duration: card.entranceDelay
        }
        ParallelAnimation {
            NumberAnimation {
                target: card
                property: "opacity"
                from: 0
                to: 1
                duration: 420
                easing.type: Easing.InOutQuad
            }
            NumberAnimation {
                target: card
                property: "scale"
                from: 0.92
                to: 1
                duration: 420
                easing.type: Easing.OutCubic
            }
        }
        onFinished: card.entered = true
    }

    contentItem: ColumnLayout {
        spacing: 6
        Rectangle {
            objectName: card.topic.tag || ""
            width: 42
            height: 42
            radius: 21
            color: AppColors.withAlpha(AppColors.tintInk(card.tintIndex), 0.12)
            Icon {
                anchors.centerIn: parent
                name: card.topic.icon || "topic"
                size: 22
                color: AppColors.tintInk(card.tintIndex)
            }
        }
        Item {
            Layout.fillHeight: true
        }
        Text {
            Layout.fillWidth: true
            text: card.topic.title || ""
            font.pixelSize: 16
            font.weight: Font.Bold
            color: AppColors.tintInk(card.tintIndex)
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Text {
            Layout.fillWidth: true
            text: card.topic.description || ""
            font.pixelSize: 13
            color: AppColors.withAlpha(AppColors.tintInk(card.tintIndex), 0.75)
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}
