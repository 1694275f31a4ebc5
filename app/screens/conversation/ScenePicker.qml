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
            // One to three lines, then it scrolls; the hint is shown whole.
            Layout.preferredHeight: Math.min(Math.max(sceneField.implicitHeight, hint.visible ? hint.implicitHeight + sceneField.topPadding + sceneField.bottomPadding : 0, 48), 3 * sceneField.font.pixelSize * 1.4 + 28)
            TextArea {
                id: sceneField
                objectName: "sceneField"
                readonly property string hintText: qsTr("e.g. you are my project manager, let's discuss my speaking-practice app project")
                wrapMode: TextArea.Wrap
                font.pixelSize: 15
                color: AppColors.ink
                leftPadding: 14
                rightPadding: 14
                topPadding: 12
                bottomPadding: 12
                text: custom.conversation.customText
                Accessible.name: qsTr("Describe your own scene")
                Accessible.description: hintText
                // The style's placeholder keeps to one line and cuts the
                // example off on a narrow card: this one wraps.
                Text {
                    id: hint
                    x: sceneField.leftPadding
                    y: sceneField.topPadding
                    width: sceneField.width - sceneField.leftPadding - sceneField.rightPadding
                    visible: sceneField.length === 0 && sceneField.preeditText.length === 0
                    text: sceneField.hintText
                    wrapMode: Text.WordWrap
                    font: sceneField.font
                    color: AppColors.text38
                    Accessible.ignored: true
                }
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
                Accessible.description: sceneCard.modelData.role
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
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: sceneCard.modelData.title
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            color: AppColors.tintInk(sceneCard.index % 6)
                            elide: Text.ElideRight
                        }
                        Text {
                            Layout.fillWidth: true
                            text: sceneCard.modelData.role
                            wrapMode: Text.WordWrap
                            font.pixelSize: 13
                            color: AppColors.tintInk(sceneCard.index % 6)
                        }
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
