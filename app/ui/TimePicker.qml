import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// A time of day on tumblers: hours and minutes, with AM/PM unless the system
// writes times in 24-hour form. Arrow keys turn the focused tumbler, Tab moves
// between them, Enter confirms.
AppDialog {
    id: picker

    property bool twentyFourHour: false
    property int hour: 0
    property int minute: 0
    // What the time is for ("Daily practice"), named in the title.
    property string subject: ""

    signal picked(int hour, int minute)

    function ask(h, m) {
        hour = h;
        minute = m;
        hours.currentIndex = twentyFourHour ? h : (h % 12 === 0 ? 11 : h % 12 - 1);
        minutes.currentIndex = m;
        half.currentIndex = h >= 12 ? 1 : 0;
        open();
        hours.forceActiveFocus();
    }
    // A wheel turned while the dialog was closed can rest part of a step
    // off its middle: set each one straight once the dialog shows.
    onOpened: {
        hours.positionViewAtIndex(hours.currentIndex, Tumbler.Center);
        minutes.positionViewAtIndex(minutes.currentIndex, Tumbler.Center);
        half.positionViewAtIndex(half.currentIndex, Tumbler.Center);
    }
    function chosenHour() {
        if (twentyFourHour)
            return hours.currentIndex;
        const h12 = hours.currentIndex + 1;
        return (h12 % 12) + (half.currentIndex === 1 ? 12 : 0);
    }
    function confirm() {
        picked(chosenHour(), minutes.currentIndex);
        close();
    }

    width: Math.min(340, parent ? parent.width - 32 : 340)
    title: subject.length > 0 ? qsTr("%1 time").arg(subject) : qsTr("Choose a time")

    component Wheel: Tumbler {
        id: wheel
        property string label
        property bool pad: false
        Layout.preferredWidth: 64
        Layout.preferredHeight: 150
        visibleItemCount: 3
        activeFocusOnTab: true
        Accessible.role: Accessible.SpinBox
        Accessible.name: label + " " + textAt(currentIndex)
        function textAt(i) {
            const v = Array.isArray(model) ? model[i] : i;
            return pad ? String(v).padStart(2, "0") : String(v);
        }
        Keys.onUpPressed: currentIndex = (currentIndex - 1 + count) % count
        Keys.onDownPressed: currentIndex = (currentIndex + 1) % count
        Keys.onReturnPressed: picker.confirm()
        Keys.onEnterPressed: picker.confirm()
        delegate: Component {
            Text {
                required property var modelData
                required property int index
                // A wheel of fewer items than it shows lays them out as a
                // list, which centres the chosen one only at its full height.
                width: wheel.availableWidth
                height: wheel.availableHeight / wheel.visibleItemCount
                text: wheel.textAt(index)
                font.pixelSize: index === wheel.currentIndex ? 24 : 18
                font.weight: index === wheel.currentIndex ? Font.Bold : Font.Normal
                color: index === wheel.currentIndex ? AppColors.ink : AppColors.text38
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
        Rectangle {
            anchors.centerIn: parent
            width: parent.width
            height: 40
            radius: 10
            color: "transparent"
            border.width: wheel.activeFocus ? 2 : 1
            border.color: wheel.activeFocus ? AppColors.brandViolet : AppColors.hairline
        }
    }

    RowLayout {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        Wheel {
            id: hours
            label: qsTr("Hours")
            pad: picker.twentyFourHour
            model: picker.twentyFourHour ? 24 : [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]
        }
        Text {
            text: ":"
            font.pixelSize: 24
            font.weight: Font.Bold
            color: AppColors.ink
        }
        Wheel {
            id: minutes
            label: qsTr("Minutes")
            pad: true
            model: 60
        }
        Wheel {
            id: half
            visible: !picker.twentyFourHour
            label: qsTr("AM or PM")
            model: ["AM", "PM"]
        }
    }

    footer: DialogFooter {
        confirmText: qsTr("OK")
        onCancelled: picker.close()
        onConfirmed: picker.confirm()
    }
}
