import QtQuick
import Velorin

PlaceholderPage {
    required property string userId
    required property string userName

    title: "Home"
}
