import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorin

// Material's dialog frame is drawn through a shader effect, which the
// software renderer skips, leaving the text floating over the page.
Dialog {
    id: dialog

    anchors.centerIn: parent
    modal: true
    // The dialog takes the keys while open: Escape closes it and Return
    // cannot reach the page behind, with or without a text field inside.
    focus: true
    Material.theme: AppColors.isDark ? Material.Dark : Material.Light
    font.capitalization: Font.MixedCase
    padding: 24
    topPadding: 12

    // Material's dark theme dims with white, which washes a dark page out.
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.5)
    }

    background: Rectangle {
        color: ThemeController.theme.bottomSheet
        radius: 20
        border.width: 1
        border.color: ThemeController.theme.cardBorder
    }

    header: Label {
        visible: dialog.title.length > 0
        text: dialog.title
        leftPadding: 24
        rightPadding: 24
        topPadding: 22
        font.pixelSize: 19
        font.weight: Font.Bold
        color: AppColors.ink
        // Eliding or wrapping makes the title's height depend on the width
        // the dialog takes from it: a binding loop. Titles are short.
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
}
