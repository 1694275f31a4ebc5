import QtQuick
import Velorin

// A row of bottom-aligned bars, one per day, over a value axis with a few
// marks and under a line of day names. A band of the row can be shaded
// behind the bars. The pointer or the arrow keys pick a bar; its tooltip
// shows while pointing or while the chart has the keyboard, and a screen
// reader reads the picked bar's text.
FocusScope {
    id: chart

    // [{fraction, color, tip, label}]
    property var bars: []
    // [{fraction, label}] up the value axis
    property var ticks: []
    // A shaded band of the row (fractions), none when bandHigh is 0.
    property real bandLow: 0
    property real bandHigh: 0
    property color bandColor: "transparent"
    property string bandLabel
    // Bars grow from nothing once, when first shown.
    property bool animate: false
    property real grow: animate ? 0 : 1
    property int current: 0

    readonly property real axisWidth: 40
    readonly property real rowHeight: 90
    readonly property real plotWidth: Math.max(0, width - axisWidth)
    readonly property real share: bars.length > 0 ? plotWidth / bars.length : 0
    readonly property int hoveredIndex: hover.hovered && share > 0 && hover.point.position.x >= axisWidth && hover.point.position.y <= rowHeight ? Math.min(bars.length - 1, Math.floor((hover.point.position.x - axisWidth) / share)) : -1
    // Focus alone can land here when the page opens; the tip waits for a key.
    property bool keyed: false
    onActiveFocusChanged: if (!activeFocus) keyed = false
    readonly property int tipIndex: hoveredIndex >= 0 ? hoveredIndex : (activeFocus && keyed ? current : -1)
    // Every day's name does not fit under narrow bars: every n-th one does.
    readonly property int labelEvery: share > 0 ? Math.max(1, Math.ceil(52 / share)) : 1

    implicitHeight: rowHeight + 22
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

    Keys.onPressed: event => {
        keyed = true;
        if (event.key === Qt.Key_Left) {
            current = Math.max(0, current - 1);
            event.accepted = true;
        } else if (event.key === Qt.Key_Right) {
            current = Math.min(bars.length - 1, current + 1);
            event.accepted = true;
        } else if (event.key === Qt.Key_Home) {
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

    // The shaded band, behind everything else.
    Rectangle {
        visible: chart.bandHigh > 0
        x: chart.axisWidth
        width: chart.plotWidth
        y: chart.rowHeight * (1 - chart.bandHigh)
        height: chart.rowHeight * (chart.bandHigh - chart.bandLow)
        color: chart.bandColor
        Accessible.ignored: true
    }

    // Value axis: its marks as faint lines across the row, labelled on the left.
    Repeater {
        model: chart.ticks
        Item {
            required property var modelData
            y: chart.rowHeight * (1 - modelData.fraction)
            width: chart.width
            Rectangle {
                x: chart.axisWidth
                width: chart.plotWidth
                height: 1
                color: AppColors.hairline
            }
            Text {
                width: chart.axisWidth - 6
                y: -height / 2
                horizontalAlignment: Text.AlignRight
                text: parent.modelData.label
                font.pixelSize: 11
                color: AppColors.text54
                Accessible.ignored: true
            }
        }
    }

    Repeater {
        model: chart.bars

        Item {
            id: bar
            required property var modelData
            required property int index

            x: chart.axisWidth + index * chart.share
            width: chart.share
            height: chart.rowHeight
            focus: index === chart.current
            Accessible.role: Accessible.StaticText
            Accessible.name: modelData.tip
            Accessible.focusable: true

            Rectangle {
                x: 1
                width: Math.max(1, parent.width - 2)
                anchors.bottom: parent.bottom
                height: chart.rowHeight * Math.max(0.02, Math.min(1, chart.grow * bar.modelData.fraction))
                radius: Math.min(3, width / 2)
                color: bar.modelData.color
            }
            Rectangle {
                visible: chart.tipIndex === bar.index
                anchors.fill: parent
                color: "transparent"
                border.width: 1
                border.color: AppColors.text38
                radius: 3
            }
            // Day names under the bars, the newest always shown.
            Text {
                readonly property bool shown: (chart.bars.length - 1 - bar.index) % chart.labelEvery === 0
                visible: shown
                y: chart.rowHeight + 4
                x: Math.max(-bar.x + chart.axisWidth, Math.min(chart.width - bar.x - implicitWidth, (bar.width - implicitWidth) / 2))
                text: bar.modelData.label || ""
                font.pixelSize: 11
                color: AppColors.text54
                Accessible.ignored: true
            }
        }
    }

    ChartTip {
        readonly property int shownIndex: chart.tipIndex >= 0 && chart.tipIndex < chart.bars.length ? chart.tipIndex : -1
        text: shownIndex >= 0 ? chart.bars[shownIndex].tip : ""
        x: Math.max(0, Math.min(chart.width - width, chart.axisWidth + (shownIndex + 0.5) * chart.share - width / 2))
        // Below the day labels: above the bars it would cover the card's title.
        y: chart.height + 4
    }
}
