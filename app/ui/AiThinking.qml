import QtQuick
import Velorin

// The coach-is-thinking indicator: a pulsing orb, a message and, if asked,
// a speaking tip that changes every 3500 ms.
Column {
    id: thinking

    property string message
    property string subtitle
    property bool showTips: false
    property real clock
    readonly property real pulse: Math.sin(2 * Math.PI * clock)
    readonly property alias tipIndex: rotator.index
    readonly property alias tipTimerRunning: rotator.ticking

    spacing: 0
    Accessible.role: Accessible.StaticText
    Accessible.name: message

    TipRotator {
        id: rotator
        // The timer exists only for an indicator created with tips.
        active: thinking.showTips && thinking.visible
    }

    NumberAnimation on clock {
        from: 0
        to: 1
        duration: 1400
        loops: Animation.Infinite
        running: thinking.visible
    }

    // The orb's footprint is the disc; the glow paints beyond it.
    Item {
        width: 72
        height: 72
        anchors.horizontalCenter: parent.horizontalCenter

        Glow {
            anchors.centerIn: parent
            diameter: 72
            blur: 22 + 10 * thinking.pulse
            color: AppColors.withAlpha(AppColors.brandViolet, 0.35)
            scale: 1 + 0.12 * thinking.pulse
        }

        Rectangle {
            anchors.centerIn: parent
            width: 72
            height: 72
            radius: 36
            color: AppColors.brandViolet
            scale: 1 + 0.12 * thinking.pulse

            Icon {
                anchors.centerIn: parent
                name: "auto_awesome"
                size: 32
                color: "white"
            }
        }
    }

    Item {
        width: 1
        height: 24
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: thinking.message
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: AppColors.ink
        horizontalAlignment: Text.AlignHCenter
    }

    Item {
        width: 1
        height: 6
        visible: thinking.subtitle.length > 0
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: thinking.subtitle
        visible: text.length > 0
        font.pixelSize: 13
        color: AppColors.text54
        horizontalAlignment: Text.AlignHCenter
    }

    Item {
        width: 1
        height: 28
        visible: thinking.showTips
    }

    Rectangle {
        id: tipBox
        objectName: "tipBox"
        visible: thinking.showTips
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(360, (thinking.parent ? thinking.parent.width : 360) - 32)
        height: tipHolder.height + 24
        radius: 16
        color: AppColors.cardSurface
        border.width: 1
        border.color: AppColors.hairline
        clip: true

        Item {
            id: tipHolder
            x: 16
            y: 12
            width: tipBox.width - 32
            height: Math.max(current.implicitHeight, previous.implicitHeight)

            Text {
                id: previous
                width: parent.width
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font.pointSize: 13.5 * 72 / 96 // 13.5 logical px
                lineHeight: 1.45
                color: AppColors.text70
                opacity: 0
            }

            Text {
                id: current
                width: parent.width
                text: rotator.tip
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font.pointSize: 13.5 * 72 / 96 // 13.5 logical px
                lineHeight: 1.45
                color: AppColors.text70
            }
        }

        Connections {
            target: rotator

            function onIndexChanged() {
                previous.text = swap.lastTip;
                swap.lastTip = rotator.tip;
                swap.restart();
            }
        }

        ParallelAnimation {
            id: swap

            property string lastTip: rotator.tip

            NumberAnimation {
                target: current
                property: "opacity"
                from: 0
                to: 1
                duration: 450
            }
            NumberAnimation {
                target: current
                property: "y"
                from: current.height * 0.2
                to: 0
                duration: 450
                easing.type: Easing.OutCubic
            }
            NumberAnimation {
                target: previous
                property: "opacity"
                from: 1
                to: 0
                duration: 450
            }
            NumberAnimation {
                target: previous
                property: "y"
                from: 0
                to: previous.height * 0.2
                duration: 450
                easing.type: Easing.InCubic
            }
        }
    }
}
