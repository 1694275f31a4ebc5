import QtQuick
import QtQuick.Layouts
import Velorin

// The melody of a practice result: a drill's verdict ("Question or
// statement?") over "How you said it". Shown only when there is something:
// a drill item, or what the server heard of the take's melody.
GlassCard {
    id: card

    property PracticeState session
    readonly property var drill: session.drillVerdict
    readonly property var picture: session.prosodyView

    objectName: "melodyCard"
    visible: session.phase === PracticeState.Result && (drill.shown === true || picture.summary !== undefined)
    padding: 16
    accessibleName: qsTr("How you said it")

    contentItem: ColumnLayout {
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            visible: card.drill.shown === true
            spacing: 10
            Icon {
                Layout.alignment: Qt.AlignTop
                name: !card.drill.known ? "hearing" : card.drill.ok ? "check_circle" : "trending_up"
                size: 22
                color: !card.drill.known ? AppColors.text70 : card.drill.ok ? AppColors.bandInk(100) : AppColors.bandInk(50)
            }
            AppText {
                Layout.fillWidth: true
                text: card.drill.text || ""
                wrapMode: Text.WordWrap
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: !card.drill.known ? AppColors.text70 : card.drill.ok ? AppColors.bandInk(100) : AppColors.bandInk(50)
            }
        }

        HowYouSaidIt {
            Layout.fillWidth: true
            picture: card.picture
            melody: card.session.melody
            target: card.session.sentence
        }
    }
}
