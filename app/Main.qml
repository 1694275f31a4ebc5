import QtQuick
import Velorin

// Qt Quick alone draws the window's first frame: the controls, their style and
// the screens' stack come with the frame (AppFrame.qml), loaded right after it.
Window {
    id: window

    required property VelorinApp app
    required property Navigator navigator

    // Called by the start-up once the first frame is on screen.
    function showFrame() {
        frame.setSource("AppFrame.qml", {
            "navigator": window.navigator
        });
    }

    width: 1200
    height: 800
    minimumWidth: 360
    minimumHeight: 560
    visible: true
    title: app.title
    color: AppColors.pageBackground

    Behavior on color {
        ColorAnimation {
            duration: ThemeController.transitionMs
        }
    }

    // The first frame: the page background and the name where the screen's
    // heading will be.
    Text {
        visible: window.navigator.depth === 0
        anchors.centerIn: parent
        text: window.app.title
        font.pixelSize: 28
        font.weight: Font.ExtraBold
        color: AppColors.ink
        Accessible.role: Accessible.StaticText
        Accessible.name: qsTr("Velorin is starting")
    }

    Loader {
        id: frame
        objectName: "appFrame"
        anchors.fill: parent
    }

    NoticeBar {
        notices: window.navigator.notices
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        maxWidth: window.width - 32
    }
}
