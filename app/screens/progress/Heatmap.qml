import QtQuick
import Velorin

// Every day as a small square, in columns of 7 from the top of the first
// column; the columns stand right of the weekday names, with
// the months over them and a scale from less to more below. The pointer or
// the arrow keys pick a cell, whose tooltip shows and is read out.
FocusScope {
    id: map

    // [{column, row, color, tip}]
    property var cells: []
    property int columns: 0
    property real cell: 6
    property int current: 0
    // Seven weekday names, from the top row down.
    property var rowLabels: []
    // [{column, text}]
    property var monthLabels: []
    // Colours from no practice to the busiest day.
    property var levels: []

    readonly property real gutter: rowLabels.length > 0 ? 34 : 0
    readonly property real monthRoom: monthLabels.length > 0 ? 18 : 0
    readonly property real gridWidth: Math.max(0, width - gutter)
    // A grid: columns one gap apart, squeezed only when they do not fit.
    readonly property real step: columns > 1 ? Math.min((gridWidth - cell) / (columns - 1), cell + 3) : 0
    readonly property int hoveredIndex: {
        if (!hover.hovered || cells.length === 0)
            return -1;
        const p = hover.point.position;
        const column = columns > 1 ? Math.round((p.x - gutter - cell / 2) / step) : 0;
        const row = Math.floor((p.y - monthRoom) / (cell + 3));
        const i = column * 7 + row;
        return p.x >= gutter && row >= 0 && row < 7 && column >= 0 && i < cells.length ? i : -1;
    }
    property bool keyed: false
    onActiveFocusChanged: if (!activeFocus) keyed = false
    readonly property int tipIndex: hoveredIndex >= 0 ? hoveredIndex : (activeFocus && keyed ? current : -1)

    implicitHeight: monthRoom + 7 * (cell + 3) + (levels.length > 0 ? 28 : 0)
    activeFocusOnTab: true

    function move(by) {
        keyed = true;
        const next = current + by;
        if (next >= 0 && next < cells.length)
            current = next;
    }
    Keys.onUpPressed: move(-1)
    Keys.onDownPressed: move(1)
    Keys.onLeftPressed: move(-7)
    Keys.onRightPressed: move(7)

    HoverHandler {
        id: hover
    }

    // Every other weekday, so the names stay apart at the smallest cells.
    Repeater {
        model: map.rowLabels
        Text {
            required property string modelData
            required property int index
            visible: index % 2 === 0 || map.cell >= 12
            y: map.monthRoom + index * (map.cell + 3) + (map.cell - height) / 2
            width: map.gutter - 6
            text: modelData
            font.pixelSize: Math.min(11, map.cell + 3)
            color: AppColors.text54
            Accessible.ignored: true
        }
    }

    Repeater {
        model: map.monthLabels
        Text {
            required property var modelData
            x: map.gutter + modelData.column * map.step
            text: modelData.text
            font.pixelSize: 11
            color: AppColors.text54
            Accessible.ignored: true
        }
    }

    Repeater {
        model: map.cells

        Rectangle {
            required property var modelData
            required property int index

            x: map.gutter + modelData.column * map.step
            y: map.monthRoom + modelData.row * (map.cell + 3)
            width: map.cell
            height: map.cell
            radius: Math.min(3, map.cell / 3)
            color: modelData.color
            border.width: index === map.tipIndex ? 1 : 0
            border.color: AppColors.ink
            focus: index === map.current
            Accessible.role: Accessible.StaticText
            Accessible.name: modelData.tip
            Accessible.focusable: true
        }
    }

    // Less … More
    Row {
        visible: map.levels.length > 0
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 4
        Accessible.role: Accessible.StaticText
        Accessible.name: qsTr("Color scale: paler squares are days with less practice, darker ones days with more")
        Text {
            text: qsTr("Less")
            font.pixelSize: 11
            color: AppColors.text54
            anchors.verticalCenter: parent.verticalCenter
        }
        Repeater {
            model: map.levels
            Rectangle {
                required property color modelData
                width: 12
                height: 12
                radius: 3
                color: modelData
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Text {
            text: qsTr("More")
            font.pixelSize: 11
            color: AppColors.text54
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    // Under the picked day: above it, the top row's tip would cover the
    // card's title.
    ChartTip {
        readonly property var shown: map.tipIndex >= 0 && map.tipIndex < map.cells.length ? map.cells[map.tipIndex] : null
        text: shown ? shown.tip : ""
        x: shown ? Math.max(0, Math.min(map.width - width, map.gutter + shown.column * map.step + map.cell / 2 - width / 2)) : 0
        y: shown ? map.monthRoom + (shown.row + 1) * (map.cell + 3) + 4 : 0
    }
}
