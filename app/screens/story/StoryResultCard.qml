import QtQuick
import QtQuick.Layouts
import Velorin

// The coach's verdict on a told story: structure score, what was heard, the
// comment, the linking words used and the story as a native would tell it.
GlassCard {
    id: card

    required property StoryState story

    accessibleName: qsTr("Your story's result")

    contentItem: Content {
        story: card.story
    }

    // An inline component: ids inside a deferred contentItem are not allowed.
    component Content: ColumnLayout {
        id: content

        required property StoryState story

        spacing: 14

        AnimatedRing {
            Layout.alignment: Qt.AlignHCenter
            size: 80
            value: content.story.score
            label: qsTr("Structure")
        }
        AppText {
            Layout.fillWidth: true
            text: qsTr("You said: “%1”").arg(content.story.transcript)
            wrapMode: Text.WordWrap
            font.italic: true
            color: AppColors.text70
        }
        AppText {
            Layout.fillWidth: true
            visible: text.length > 0
            text: content.story.feedback
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            lineHeight: 1.2
        }
        // The chips' width on one line: a single row is centred by it.
        Row {
            id: chipsOnOneLine
            visible: false
            spacing: 8
            Repeater {
                model: content.story.connectors
                Text {
                    required property string modelData
                    text: "🔗 " + modelData
                    font.pixelSize: 13
                    rightPadding: 24
                }
            }
        }
        Flow {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: false
            Layout.preferredWidth: Math.min(content.width, chipsOnOneLine.implicitWidth + 1)
            visible: content.story.connectors.length > 0
            spacing: 8
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Linking words you used")

            Repeater {
                model: content.story.connectors

                Rectangle {
                    id: chip

                    required property string modelData

                    width: chipText.implicitWidth + 24
                    height: 32
                    radius: 16
                    color: AppColors.withAlpha(AppColors.brandViolet, AppColors.isDark ? 0.35 : 0.14)
                    AppText {
                        id: chipText
                        anchors.centerIn: parent
                        text: "🔗 " + chip.modelData
                        font.pixelSize: 13
                    }
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            visible: content.story.improved.length > 0
            Layout.preferredHeight: improvedColumn.implicitHeight + 28
            radius: 16
            color: "#A8E6CF"

            ColumnLayout {
                id: improvedColumn
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    AppText {
                        Layout.fillWidth: true
                        text: qsTr("✨ How a native would tell it:")
                        font.weight: Font.Bold
                        color: "#0E3B2A"
                        wrapMode: Text.WordWrap
                    }
                    IconButton {
                        iconName: "volume_up"
                        iconSize: 20
                        iconColor: "#0E3B2A"
                        tip: qsTr("Hear how a native would tell it")
                        onClicked: content.story.hear(content.story.improved)
                    }
                }
                AppText {
                    Layout.fillWidth: true
                    text: content.story.improved
                    wrapMode: Text.WordWrap
                    color: "#0E3B2A"
                    lineHeight: 1.3
                }
            }
        }
    }
}
