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
