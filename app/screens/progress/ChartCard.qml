import QtQuick
import QtQuick.Layouts
import Velorin

// A chart on its card: the title, an optional caption, then the drawing.
Item {
    id: card

    property string title
    property string caption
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
            Layout.fillWidth: true
            implicitHeight: childrenRect.height
        }
    }
}
