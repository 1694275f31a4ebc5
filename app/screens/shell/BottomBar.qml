import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// The narrow layout's navigation: six destinations, always visible.
Rectangle {
    id: bar

    property var labels: []
    property var icons: []
    property int selectedIndex: 0

    signal chosen(int index)

    color: AppColors.navBackground
    Accessible.role: Accessible.PageTabList
    Accessible.name: qsTr("Sections")

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Repeater {
            model: bar.labels

            ItemDelegate {
                id: destination

                required property int index
                required property string modelData
                readonly property bool selected: bar.selectedIndex === destination.index

                Layout.fillWidth: true
                Layout.fillHeight: true
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.PageTab
                Accessible.name: destination.modelData
                Accessible.selected: destination.selected
                Accessible.onPressAction: bar.chosen(destination.index)
                onClicked: bar.chosen(destination.index)

                background: Item {}

                contentItem: Column {
                    spacing: 2

                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 52
                        height: 30
                        radius: 15
                        color: destination.selected ? AppColors.withAlpha(AppColors.brandViolet, 0.22) : "transparent"

                        Icon {
                            anchors.centerIn: parent
                            name: bar.icons[destination.index]
                            size: 22
                            color: destination.selected ? AppColors.lavender : AppColors.text54
                        }
                    }

                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: destination.modelData
                        font.pixelSize: 12
                        font.weight: destination.selected ? Font.Bold : Font.Medium
                        color: destination.selected ? AppColors.ink : AppColors.text70
                    }
                }
            }
        }
    }
}
