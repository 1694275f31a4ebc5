import QtQuick
import QtQuick.Layouts
import Velorin

// One message: the partner's on the left with its avatar and a speaker, the
// learner's on the right, and under it the correction and the more natural
// phrasing when there are any.
Item {
    id: bubble

    required property string role
    required property string text
    required property string correction
    required property string upgrade
    readonly property bool mine: role === "user"
    readonly property real maxBubbleWidth: Math.min(480, width * 0.78)

    signal hear(string text)

    implicitHeight: column.implicitHeight + 12

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 6

        RowLayout {
            Layout.alignment: bubble.mine ? Qt.AlignRight : Qt.AlignLeft
            spacing: 8

            Rectangle {
                visible: !bubble.mine
                Layout.alignment: Qt.AlignBottom
                width: 30
                height: 30
                radius: 15
                color: AppColors.brandViolet
                Icon {
                    anchors.centerIn: parent
                    name: "auto_awesome"
                    size: 16
                    color: "white"
                }
            }

            Item {
                implicitWidth: Math.min(bubble.maxBubbleWidth, message.implicitWidth + 32)
                implicitHeight: message.implicitHeight + 24

                BubbleShape {
                    anchors.fill: parent
                    tailLeft: !bubble.mine
                    fill: bubble.mine ? "#B9A6F8" : AppColors.cardSurface
                    stroke: bubble.mine ? "transparent" : AppColors.hairline
                }
                AppText {
                    id: message
                    x: 16
                    y: 12
                    width: Math.min(bubble.maxBubbleWidth - 32, implicitWidth)
                    text: bubble.text
                    wrapMode: Text.WordWrap
                    lineHeight: 1.4
                    color: bubble.mine ? "#221643" : AppColors.ink
                    Accessible.name: (bubble.mine ? qsTr("You: ") : qsTr("Partner: ")) + text
                }
            }

            IconButton {
                visible: !bubble.mine
                Layout.alignment: Qt.AlignBottom
                iconName: "volume_up"
                iconSize: 18
                iconColor: AppColors.text54
                tip: qsTr("Hear again")
                onClicked: bubble.hear(bubble.text)
            }
        }

        Rectangle {
            visible: bubble.correction.length > 0
            Layout.alignment: bubble.mine ? Qt.AlignRight : Qt.AlignLeft
            Layout.preferredWidth: Math.min(bubble.maxBubbleWidth, correctionText.implicitWidth + 28)
            Layout.preferredHeight: correctionText.implicitHeight + 18
            radius: 12
            color: "#F6D55C"
            AppText {
                id: correctionText
                x: 14
                y: 9
                width: parent.width - 28
                // Labelled like the green one: what it is before what it says.
                text: qsTr("✏️ Correction: %1").arg(bubble.correction)
                wrapMode: Text.WordWrap
                color: "#3A2C05"
                font.pixelSize: 14
            }
        }

        Rectangle {
            visible: bubble.upgrade.length > 0
            Layout.alignment: bubble.mine ? Qt.AlignRight : Qt.AlignLeft
            Layout.preferredWidth: Math.min(bubble.maxBubbleWidth, upgradeText.implicitWidth + 60)
            Layout.preferredHeight: Math.max(upgradeText.implicitHeight + 18, 40)
            radius: 12
            color: "#A8E6CF"
            AppText {
                id: upgradeText
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 56
                text: qsTr("✨ More natural: “%1”").arg(bubble.upgrade)
                wrapMode: Text.WordWrap
                color: "#0E3B2A"
                font.pixelSize: 14
            }
            IconButton {
                anchors.right: parent.right
                anchors.rightMargin: 2
                anchors.verticalCenter: parent.verticalCenter
                iconName: "volume_up"
                iconSize: 18
                iconColor: "#0E3B2A"
                tip: qsTr("Hear the natural way")
                onClicked: bubble.hear(bubble.upgrade)
            }
        }
    }
}
