import QtQuick
import Velorin

// A settings card's title.
AppText {
    font.pixelSize: 18
    font.weight: Font.Bold
    Accessible.role: Accessible.Heading
}
