import QtQuick
import QtQuick.Layouts
import Velorin

// The top bar of a page pushed over the shell: Back, the page's badge and
// its title.
RowLayout {
    id: header

    property string title
    property string icon
    property bool showBack: true

    signal back

    spacing: 10
    height: 56

    IconButton {
        visible: header.showBack
        iconName: "arrow_back"
        tip: qsTr("Back")
        onClicked: header.back()
    }
    IconBadge {
        visible: header.icon.length > 0
        icon: header.icon
        size: 32
    }
    Text {
        Layout.fillWidth: true
        text: header.title
        elide: Text.ElideRight
        font.pixelSize: 20
        font.weight: Font.Bold
        color: AppColors.ink
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
}
