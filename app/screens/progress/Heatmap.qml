import QtQuick
import QtQuick.Controls

// Every day as a small square, in columns of 7 from the top of the first
// column; the columns spread over the width. The pointer or the arrow keys
// pick a cell, whose tooltip shows and is read out.
FocusScope {
    id: map

    // [{column, row, color, tip}]
    property var cells: []
    property int columns: 0
    property real cell: 6
    property int current: 0
    readonly property real step: columns > 1 ? (width - cell) / (columns - 1) : 0
    readonly property int hoveredIndex: {
        if (!hover.hovered || cells.length === 0)
            return -1;
        const p = hover.point.position;
        const column = columns > 1 ? Math.round((p.x - cell / 2) / step) : 0;
        const row = Math.floor(p.y / (cell + 3));
        const i = column * 7 + row;
        return row >= 0 && row < 7 && column >= 0 && i < cells.length ? i : -1;
    }
    readonly property int tipIndex: hoveredIndex >= 0 ? hoveredIndex : (activeFocus ? current : -1)

    implicitHeight: 7 * (cell + 3)
    activeFocusOnTab: true

    function move(by) {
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

    Repeater {
        model: map.cells

        Rectangle {
            required property var modelData
            required property int index

            x: modelData.column * map.step
            y: modelData.row * (map.cell + 3)
            width: map.cell
            height: map.cell
            radius: 3
            color: modelData.color
            focus: index === map.current
            Accessible.role: Accessible.StaticText
            Accessible.name: modelData.tip
            Accessible.focusable: true
        }
    }

    ToolTip {
        parent: map
        visible: map.tipIndex >= 0 && map.visible
        text: map.tipIndex >= 0 && map.tipIndex < map.cells.length ? map.cells[map.tipIndex].tip : ""
        x: {
            if (map.tipIndex < 0 || map.tipIndex >= map.cells.length)
                return 0;
            const c = map.cells[map.tipIndex];
            return Math.max(0, Math.min(map.width - width, c.column * map.step + map.cell / 2 - width / 2));
        }
        y: map.tipIndex >= 0 && map.tipIndex < map.cells.length ? map.cells[map.tipIndex].row * (map.cell + 3) - height - 6 : 0
        delay: 0
    }
}
