import QtQuick
import QtQuick.Layouts
import Velorin

// A chart on its card: the title, an optional caption, the drawing, then
// what its colours mean.
Item {
    id: card

    property string title
    property string caption
    // [{color, text}]
    property var legend: []
    default property alias drawing: holder.data

    implicitHeight: column.implicitHeight + 40

    GlassCard {
        anchors.fill: parent
        accessibleName: card.title
    }

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: card.width - 40
        spacing: 12
        AppText {
            Layout.fillWidth: true
            text: card.title
            wrapMode: Text.WordWrap
            font.pixelSize: 15
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
        }
        AppText {
            Layout.fillWidth: true
            visible: card.caption.length > 0
            text: card.caption
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: AppColors.text54
        }
        Item {
            id: holder
            // A picked bar's tip shows over the legend below.
            z: 1
            Layout.fillWidth: true
            implicitHeight: childrenRect.height
        }
        Flow {
            Layout.fillWidth: true
            visible: card.legend.length > 0
            spacing: 14
            Repeater {
                model: card.legend
                Row {
                    required property var modelData
                    spacing: 6
                    Accessible.role: Accessible.StaticText
                    Accessible.name: qsTr("Legend: %1").arg(modelData.text)
                    Rectangle {
                        width: 12
                        height: 12
                        radius: 3
                        color: parent.modelData.color
                        // The faint "no practice" colour needs an edge to be seen.
                        border.width: 1
                        border.color: AppColors.withAlpha(AppColors.ink, 0.25)
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: parent.modelData.text
                        font.pixelSize: 12
                        color: AppColors.text70
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
    }
}
