import QtQuick
import Velorin

PlaceholderPage {
    required property string userId

    title: "Notifications"
}
