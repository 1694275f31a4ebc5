import QtQuick
import Velorin

// Text that carries information: a screen reader reads it as it stands.
// Decorative text stays a plain Text.
Text {
    color: AppColors.ink
    font.pixelSize: 15
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
