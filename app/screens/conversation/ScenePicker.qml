import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// The scenes to talk through: one of the learner's own, or a built-in one.
Flickable {
    id: picker

    required property ConversationState conversation

    contentWidth: width
    contentHeight: column.implicitHeight + 48
    clip: true
    ScrollBar.vertical: ScrollBar {}

    // The card's content; an inline component because ids in a deferred
    // contentItem are not allowed.
    component CustomSceneContent: ColumnLayout {
        id: custom

        required property ConversationState conversation

        spacing: 12
        RowLayout {
            spacing: 10
            IconBadge {
                icon: custom.conversation.customIcon
                size: 30
            }
            AppText {
                Layout.fillWidth: true
                text: qsTr("Your own scene")
                font.pixelSize: 16
                font.weight: Font.Bold
                Accessible.role: Accessible.Heading
            }
        }
        ScrollView {
            Layout.fillWidth: true
            // One to three lines, then it scrolls.
            Layout.preferredHeight: Math.min(Math.max(sceneField.implicitHeight, 48), 3 * sceneField.font.pixelSize * 1.4 + 28)
            TextArea {
                id: sceneField
                objectName: "sceneField"
                wrapMode: TextArea.Wrap
                font.pixelSize: 15
                color: AppColors.ink
                placeholderText: qsTr("e.g. you are my project manager, let's discuss my speaking-practice app project")
                placeholderTextColor: AppColors.text38
                leftPadding: 14
                rightPadding: 14
                topPadding: 12
                bottomPadding: 12
                text: custom.conversation.customText
                Accessible.name: qsTr("Describe your own scene")
                Accessible.description: placeholderText
                onTextChanged: if (custom.conversation.customText !== text) custom.conversation.customText = text
                // Enter starts; Shift+Enter breaks the line.
                Keys.onReturnPressed: event => {
                    if (event.modifiers & Qt.ShiftModifier)
                        event.accepted = false;
                    else
                        custom.conversation.startCustom();
                }
                Keys.onEnterPressed: custom.conversation.startCustom()
                background: Rectangle {
                    radius: 16
                    color: ThemeController.theme.textFieldFill
                    border.width: sceneField.activeFocus ? 2 : 0
                    border.color: AppColors.brandViolet
                }
            }
        }
        FilledButton {
            Layout.fillWidth: true
            text: qsTr("Start talking")
            iconName: "record_voice_over"
            Accessible.name: text
            Accessible.onPressAction: custom.conversation.startCustom()
            onClicked: custom.conversation.startCustom()
        }
    }

    ColumnLayout {
        id: column
        width: Math.min(560, picker.width - 32)
        x: (picker.width - width) / 2
        y: 12
        spacing: 12

        AppText {
            Layout.fillWidth: true
            text: qsTr("Pick a scene and talk your way through it.")
            wrapMode: Text.WordWrap
            font.pixelSize: 20
            font.weight: Font.Bold
        }
        AppText {
            Layout.fillWidth: true
            text: qsTr("Your AI partner speaks, listens, and corrects you as you go.")
            wrapMode: Text.WordWrap
            color: AppColors.text70
        }

        GlassCard {
            Layout.fillWidth: true
            Layout.topMargin: 6
            accessibleName: qsTr("Your own scene")
            contentItem: CustomSceneContent {
                conversation: picker.conversation
            }
        }

        AppText {
            Layout.fillWidth: true
            Layout.topMargin: 10
            text: qsTr("Or pick a scene:")
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: AppColors.text70
        }

        Repeater {
            model: picker.conversation.scenes

            GlassCard {
                id: sceneCard

                required property int index
                required property var modelData

                Layout.fillWidth: true
                tint: AppColors.tintFill(sceneCard.index % 6)
                tappable: true
                padding: 14
                accessibleName: sceneCard.modelData.title
                opacity: 0
                onTapped: picker.conversation.start(sceneCard.index)

                transform: Translate {
                    id: slide
                    y: 26
                }

                // The cards come in one after another.
                SequentialAnimation {
                    running: true
                    PauseAnimation {
                        duration: sceneCard.index * 60
                    }
                    ParallelAnimation {
                        NumberAnimation {
                            target: sceneCard
                            property: "opacity"
                            to: 1
                            duration: 400
                        }
                        NumberAnimation {
                            target: slide
                            property: "y"
                            to: 0
                            duration: 400
                            easing.type: Easing.OutCubic
                        }
                    }
                }

                contentItem: RowLayout {
                    spacing: 14
                    Rectangle {
                        width: 40
                        height: 40
                        radius: 20
                        color: AppColors.withAlpha(AppColors.tintInk(sceneCard.index % 6), 0.12)
                        Icon {
                            anchors.centerIn: parent
                            name: sceneCard.modelData.icon
                            size: 22
                            color: AppColors.tintInk(sceneCard.index % 6)
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: sceneCard.modelData.title
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        color: AppColors.tintInk(sceneCard.index % 6)
                        elide: Text.ElideRight
                    }
                    Icon {
                        name: "chevron_right"
                        size: 22
                        color: AppColors.tintInk(sceneCard.index % 6)
                    }
                }
            }
        }
    }
}
