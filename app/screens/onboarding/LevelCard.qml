import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorin

// One selectable level: label, description, and a check when chosen.
AbstractButton {
    id: card

    property string label
    property string description
    property bool chosen: false

    signal tapped

    implicitHeight: 58
    focusPolicy: Qt.StrongFocus
    checkable: false
    Accessible.role: Accessible.RadioButton
    Accessible.name: label + ", " + description
    Accessible.checked: chosen
    Accessible.onPressAction: card.tapped()
    onClicked: card.tapped()

    background: Rectangle {
        radius: 16
        color: card.chosen ? AppColors.withAlpha(AppColors.brandViolet, 0.16) : AppColors.cardSurface
        border.width: card.chosen ? 2 : 1
        border.color: card.chosen ? AppColors.brandViolet : (card.visualFocus ? AppColors.text38 : AppColors.hairline)

        Behavior on color {
            ColorAnimation {
                duration: 200
            }
        }
        Behavior on border.color {
            ColorAnimation {
                duration: 200
            }
        }
    }

    contentItem: RowLayout {
        spacing: 12

        ColumnLayout {
            Layout.leftMargin: 16
            Layout.fillWidth: true
            spacing: 2

            Text {
                text: card.label
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: AppColors.ink
            }
            Text {
                text: card.description
                font.pixelSize: 13
                color: AppColors.text54
            }
        }

        Icon {
            Layout.rightMargin: 16
            name: "check_circle"
            size: 22
            color: AppColors.brandViolet
            opacity: card.chosen ? 1 : 0

            Behavior on opacity {
                NumberAnimation {
                    duration: 200
                }
            }
        }
    }
}
