import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorin

ApplicationWindow {
    id: window

    required property VelorinApp app
    required property Navigator navigator

    width: 1200
    height: 800
    minimumWidth: 360
    minimumHeight: 560
    visible: true
    title: app.title
    font.family: "Inter"
    color: AppColors.pageBackground

    Material.theme: ThemeController.dark ? Material.Dark : Material.Light
    Material.accent: ThemeController.theme.seed
    Material.primary: ThemeController.theme.seed
    Material.background: ThemeController.theme.surface
    Material.foreground: ThemeController.theme.onSurface

    Behavior on color {
        ColorAnimation {
            duration: ThemeController.transitionMs
        }
    }

    // The first frame, drawn before the first screen is built: the page
    // background and the name where the screen's heading will be.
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

    NavigatorStack {
        id: rootStack
        objectName: "rootStack"
        anchors.fill: parent
        navigator: window.navigator
    }

    NoticeBar {
        notices: window.navigator.notices
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        maxWidth: window.width - 32
    }
}
