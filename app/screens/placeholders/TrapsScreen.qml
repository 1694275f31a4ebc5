import QtQuick
import Velorin

PlaceholderPage {
    required property string userId
    property var topic
    property string style
    property var presetItems

    title: "Grammar Traps"
}
