import QtQuick
import QtQuick.Controls
import Velorin

// One choice out of a few, side by side. `options` holds { label, value } and
// optionally an `icon`; choosing one emits `activated` with its value, and the
// owner sets `value`. Arrow keys move the choice.
FocusScope {
    id: control

    property var options: []
    property var value
    property string accessibleName
    readonly property int currentIndex: {
        for (let i = 0; i < options.length; ++i)
            if (options[i].value === value)
                return i;
        return -1;
    }

    signal activated(var value)

    implicitWidth: row.implicitWidth + 8
    implicitHeight: 40
    activeFocusOnTab: true

    Accessible.role: Accessible.Grouping
    Accessible.name: accessibleName

    function step(delta) {
        const n = options.length;
        if (n === 0)
            return;
        const i = currentIndex < 0 ? 0 : (currentIndex + delta + n) % n;
        control.activated(options[i].value);
    }
    Keys.onLeftPressed: step(-1)
    Keys.onRightPressed: step(1)

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: AppColors.withAlpha(AppColors.ink, 0.06)
        border.width: control.activeFocus ? 2 : 0
        border.color: AppColors.brandViolet
    }

    Row {
        id: row
        anchors.fill: parent
        anchors.margins: 4

        Repeater {
            model: control.options

            AbstractButton {
                id: segment

                required property var modelData
                required property int index
                readonly property bool chosen: index === control.currentIndex

                width: control.options.length > 0 ? row.width / control.options.length : 0
                height: row.height
                focusPolicy: Qt.NoFocus
                checkable: true
                checked: chosen
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.label
                Accessible.checkable: true
                Accessible.checked: chosen
                Accessible.onPressAction: control.activated(modelData.value)
                onClicked: control.activated(modelData.value)

                background: Rectangle {
                    radius: 9
                    color: segment.chosen ? AppColors.cardSurface : segment.hovered ? AppColors.withAlpha(AppColors.ink, 0.05) : "transparent"
                    border.width: segment.chosen ? 1 : 0
                    border.color: AppColors.hairline
                }
                contentItem: Row {
                    spacing: 6
                    leftPadding: Math.max(0, (segment.width - implicitWidth) / 2)
                    Icon {
                        visible: (segment.modelData.icon || "").length > 0
                        anchors.verticalCenter: parent.verticalCenter
                        name: segment.modelData.icon || ""
                        size: 18
                        color: segment.chosen ? AppColors.brandViolet : AppColors.text70
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: segment.modelData.label
                        font.pixelSize: 14
                        font.weight: segment.chosen ? Font.DemiBold : Font.Normal
                        color: segment.chosen ? AppColors.ink : AppColors.text70
                    }
                }
            }
        }
    }
}
