import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// The bottom sheet that asks how the learner wants to sound.
Drawer {
    id: sheet

    property var topic: ({})
    property string answer: ""

    signal chosen(string key)

    function ask(t) {
        topic = t;
        answer = "";
        open();
    }

    edge: Qt.BottomEdge
    width: parent ? parent.width : 400
    height: Math.min(column.implicitHeight + 48, parent ? parent.height * 0.85 : 600)
    modal: true
    // Takes the keys while open: Escape closes the sheet, Return stays out
    // of the page behind.
    focus: true
    onClosed: chosen(answer)

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.5)
    }

    background: Rectangle {
        color: ThemeController.theme.bottomSheet
        radius: 24
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 24
            color: parent.color
        }
    }

    ScrollView {
        Accessible.name: qsTr("How do you want to sound?")
        width: Math.min(560, sheet.width) - 48
        x: (sheet.width - width) / 2
        y: 24
        height: sheet.height - 48
        contentWidth: availableWidth

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 10

            RowLayout {
                spacing: 12
                IconBadge {
                    icon: sheet.topic.icon || "topic"
                    size: 34
                }
                Text {
                    Layout.fillWidth: true
                    text: sheet.topic.title || ""
                    font.pixelSize: 18
                    font.weight: Font.Bold
                    color: AppColors.ink
                    elide: Text.ElideRight
                }
            }
            Text {
                text: qsTr("How do you want to sound?")
                font.pixelSize: 14
                color: AppColors.text54
                Layout.bottomMargin: 6
            }

            Repeater {
                model: SpeakingStyles.all

                ItemDelegate {
                    id: row
                    required property var modelData
                    Layout.fillWidth: true
                    focusPolicy: Qt.StrongFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: row.modelData.label + ", " + row.modelData.description
                    Accessible.onPressAction: row.clicked()
                    onClicked: {
                        sheet.answer = row.modelData.key;
                        sheet.close();
                    }

                    contentItem: RowLayout {
                        spacing: 14
                        IconBadge {
                            icon: SpeakingStyles.styleIcon(row.modelData.key)
                            size: 36
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: row.modelData.label
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                color: AppColors.ink
                            }
                            Text {
                                Layout.fillWidth: true
                                text: row.modelData.description
                                font.pixelSize: 13
                                color: AppColors.text54
                                wrapMode: Text.WordWrap
                            }
                        }
                        Icon {
                            name: "chevron_right"
                            size: 22
                            color: AppColors.text38
                        }
                    }
                }
            }
        }
    }
}
