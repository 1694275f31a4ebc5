import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorin

// The part of the window that needs the controls: the screens' stack and the
// style. The style is set on the window itself, because popups take it from
// there and not from the item they are declared in.
Item {
    id: frame

    property Navigator navigator

    readonly property QtObject windowStyle: Window.window ? Window.window.Material : null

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
        navigator: frame.navigator
    }
}
