import QtQuick
import Velorin

// The page background behind a whole page.
Rectangle {
    color: AppColors.pageBackground

    Behavior on color {
        ColorAnimation {
            duration: ThemeController.transitionMs
        }
    }
}
