import QtQuick
import QtQuick.Controls.Material
import Velorin

// What the app puts in its window once the window's first frame is on screen:
// the screens' stack, the notices, and the window's colours and style from
// the theme. The style is set on the window itself, because popups take it
// from there and not from the item they are declared in.
Item {
    id: frame

    required property VelorinApp app
    required property Navigator navigator

    // Eased when the theme changes.
    property color background: AppColors.pageBackground
    readonly property QtObject windowStyle: Window.window ? Window.window.Material : null

    anchors.fill: parent

    Behavior on background {
        ColorAnimation {
            duration: ThemeController.transitionMs
        }
    }

    Binding {
        target: frame.Window.window
        property: "color"
        value: frame.background
    }
    Binding {
        target: frame.Window.window
        property: "title"
        value: frame.app.title
    }
    // The window's name in the middle until the first screen is there.
    Binding {
        target: frame.Window.window
        property: "starting"
        value: frame.navigator.depth === 0
    }
    Binding {
        target: frame.Window.window
        property: "ink"
        value: AppColors.ink
    }
    Binding {
        target: frame.windowStyle
        property: "theme"
        value: ThemeController.dark ? Material.Dark : Material.Light
    }
    Binding {
        target: frame.windowStyle
        property: "accent"
        value: ThemeController.theme.seed
    }
    Binding {
        target: frame.windowStyle
        property: "primary"
        value: ThemeController.theme.seed
    }
    Binding {
        target: frame.windowStyle
        property: "background"
        value: ThemeController.theme.surface
    }
    Binding {
        target: frame.windowStyle
        property: "foreground"
        value: ThemeController.theme.onSurface
    }

    NavigatorStack {
        id: rootStack
        objectName: "rootStack"
        anchors.fill: parent
        // While a notice shows, the page ends above it: it covers no button.
        anchors.bottomMargin: notice.visible ? notice.height + 36 : 0
        navigator: frame.navigator
    }

    NoticeBar {
        id: notice
        notices: frame.navigator.notices
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        maxWidth: frame.width - 32
    }
}
