import QtQuick
import QtQuick.Controls
import Velorin

// A rounded card. With `tint` set it is a flat pastel card without outline;
// with `tappable` the whole card reacts to taps, Enter and Space.
Control {
    id: card

    property color tint: "transparent"
    readonly property bool tinted: tint.a > 0
    property bool tappable: false
    property string accessibleName

    signal tapped

    padding: 20
    focusPolicy: tappable ? Qt.StrongFocus : Qt.NoFocus
    hoverEnabled: tappable

    Accessible.role: tappable ? Accessible.Button : Accessible.Grouping
    Accessible.name: accessibleName
    Accessible.focusable: tappable
    Accessible.onPressAction: if (tappable) card.tapped()

    Keys.onReturnPressed: if (tappable) card.tapped()
    Keys.onEnterPressed: if (tappable) card.tapped()
    Keys.onSpacePressed: if (tappable) card.tapped()

    background: Rectangle {
        radius: 24
        color: card.tinted ? card.tint : AppColors.cardSurface
        // The sand tint is close to the light page: a hairline keeps its edge.
        border.width: card.tinted && AppColors.isDark ? 0 : 1
        border.color: AppColors.hairline

        Behavior on color {
            ColorAnimation {
                duration: ThemeController.transitionMs
            }
        }

        // Ink feedback, clipped to the same corners.
        Rectangle {
            anchors.fill: parent
            radius: 24
            color: AppColors.ink
            visible: card.tappable
            opacity: tap.pressed ? 0.10 : (card.hovered || card.visualFocus ? 0.04 : 0)

            Behavior on opacity {
                NumberAnimation {
                    duration: 150
                }
            }
        }
    }

    TapHandler {
        id: tap
        enabled: card.tappable
        onTapped: card.tapped()
    }
}
