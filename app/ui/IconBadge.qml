import QtQuick
import Velorin

Rectangle {
    id: badge

    property string icon
    property real size: 40

    width: size
    height: size
    radius: size / 2
    color: AppColors.brandViolet

    Icon {
        anchors.centerIn: parent
        name: badge.icon
        size: badge.size * 0.48
        color: "white"
    }
}
