import QtQuick
import Velorin

// The transient notice at the bottom of the window, in a strip the page
// gives up while it shows.
Rectangle {
    id: bar

    property NoticeArea notices
    property real maxWidth: 480

    visible: notices !== null && notices.shown
    width: Math.min(maxWidth, label.implicitWidth + 40)
    height: label.implicitHeight + 28
    radius: 14
    color: AppColors.isDark ? "#2A2540" : "#201B2E"

    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text

    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, bar.maxWidth - 40)
        text: bar.notices ? bar.notices.text : ""
        color: "white"
        font.pixelSize: 14
        wrapMode: Text.WordWrap
    }
}
