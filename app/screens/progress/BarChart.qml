import QtQuick
import QtQuick.Controls

// A row of bottom-aligned bars, one per day, each with its tooltip. The
// pointer or the arrow keys pick a bar; a screen reader reads the picked
// bar's tooltip text.
FocusScope {
    id: chart

    // [{fraction, color, tip}]
    property var bars: []
    // Bars grow from nothing once, when first shown.
    property bool animate: false
    property real grow: animate ? 0 : 1
    property int current: 0
    readonly property real share: bars.length > 0 ? width / bars.length : 0
    readonly property int hoveredIndex: hover.hovered && share > 0 ? Math.min(bars.length - 1, Math.floor(hover.point.position.x / share)) : -1
    readonly property int tipIndex: hoveredIndex >= 0 ? hoveredIndex : (activeFocus ? current : -1)

    implicitHeight: 90
    activeFocusOnTab: true

    // The growth plays when the bars are first there to be seen, not when
    // the empty chart is created while the pane is still loading.
    property bool played: false
    function play() {
        if (animate && !played && visible && bars.length > 0) {
            played = true;
            growth.start();
        }
    }
    onBarsChanged: play()
    onVisibleChanged: play()
    Component.onCompleted: play()

    NumberAnimation {
        id: growth
        target: chart
        property: "grow"
        from: 0
        to: 1
        duration: 700
        easing.type: Easing.OutCubic
    }

    Keys.onLeftPressed: current = Math.max(0, current - 1)
    Keys.onRightPressed: current = Math.min(bars.length - 1, current + 1)
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Home) {
            current = 0;
            event.accepted = true;
        } else if (event.key === Qt.Key_End) {
            current = bars.length - 1;
            event.accepted = true;
        }
    }

    HoverHandler {
        id: hover
    }

    Repeater {
        model: chart.bars

        Item {
            id: bar
            required property var modelData
            required property int index

            x: index * chart.share
            width: chart.share
            height: chart.height
            focus: index === chart.current
            Accessible.role: Accessible.StaticText
            Accessible.name: modelData.tip
            Accessible.focusable: true

            Rectangle {
                x: 1
                width: Math.max(1, parent.width - 2)
                anchors.bottom: parent.bottom
                height: chart.height * Math.max(0.02, Math.min(1, chart.grow * bar.modelData.fraction))
                radius: Math.min(3, width / 2)
                color: bar.modelData.color
            }
        }
    }

    ToolTip {
        parent: chart
        visible: chart.tipIndex >= 0 && chart.visible
        text: chart.tipIndex >= 0 && chart.tipIndex < chart.bars.length ? chart.bars[chart.tipIndex].tip : ""
        x: Math.max(0, Math.min(chart.width - width, (chart.tipIndex + 0.5) * chart.share - width / 2))
        y: -height - 6
        delay: 0
    }
}
