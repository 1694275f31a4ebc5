import QtQuick
import Velorin

// The picked bar's or day's text, in the page's own two colours reversed so
// it reads in either theme. An item of the chart rather than a popup: it goes
// the moment nothing is picked, with no fading box left behind, and scrolls
// and clips with the page.
Rectangle {
    id: tip

    property string text

    visible: text.length > 0
    width: label.implicitWidth + 20
    height: label.implicitHeight + 12
    radius: 6
    color: AppColors.ink
    z: 10
    // The picked bar or day reads its own text.
    Accessible.ignored: true

    Text {
        id: label
        anchors.centerIn: parent
        text: tip.text
        font.pixelSize: 13
        color: AppColors.pageBackground
    }
}
