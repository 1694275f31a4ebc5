import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// Roleplay with an AI partner: the scene picker, then the chat.
AiBackground {
    id: page

    required property string userId
    // Set when opened as a page from the dashboard (it has a Back button then).
    property Navigator navigator: null

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Conversation")

    ConversationState {
        id: conv
        userId: page.userId
        shown: page.visible
        onScrollDownRequested: scrollLater.restart()
    }

    Component.onCompleted: conv.init()
    Component.onDestruction: conv.close()

    function close() {
        conv.close();
        if (page.navigator)
            page.navigator.pop();
    }

    // The header sits on the page's colour above whatever scrolls under it.
    Rectangle {
        z: 1
        width: parent.width
        height: header.y + header.height + 4
        color: AppColors.pageBackground
    }

    RowLayout {
        id: header
        z: 2
        x: 12
        y: 8
        width: parent.width - 24
        spacing: 8

        PageHeader {
            Layout.fillWidth: true
            title: conv.hasScene ? conv.sceneTitle : qsTr("Conversation")
            icon: conv.hasScene ? conv.sceneIcon : "forum"
            showBack: page.navigator !== null
            onBack: page.close()
        }
        OutlinedButton {
            visible: conv.hasScene && page.width >= 560
            text: qsTr("Change scene")
            iconName: "swap_horiz"
            Accessible.onPressAction: conv.changeScene()
            onClicked: conv.changeScene()
        }
        // Narrow windows keep the room for the scene's title.
        IconButton {
            visible: conv.hasScene && page.width < 560
            iconName: "swap_horiz"
            tip: qsTr("Change scene")
            onClicked: conv.changeScene()
        }
    }

    ScenePicker {
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: !conv.hasScene
        conversation: conv
    }

    ColumnLayout {
        id: chatView
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        visible: conv.hasScene
        spacing: 8

        ListView {
            id: chatList
            objectName: "chatList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: conv.chat
            spacing: 4
            topMargin: 8
            bottomMargin: 8
            ScrollBar.vertical: ScrollBar {}
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Conversation")

            delegate: ChatBubble {
                x: (chatList.width - width) / 2
                width: Math.min(640, chatList.width - 32)
                onHear: text => conv.hear(text)
            }

            NumberAnimation {
                id: scrollAnimation
                target: chatList
                property: "contentY"
                duration: 300
                easing.type: Easing.OutCubic
            }
        }

        // After the new message is laid out, glide to the end.
        Timer {
            id: scrollLater
            interval: 16
            onTriggered: {
                const end = Math.max(chatList.originY - chatList.topMargin,
                                     chatList.originY + chatList.contentHeight + chatList.bottomMargin - chatList.height);
                scrollAnimation.to = end;
                scrollAnimation.restart();
            }
        }

        // No language model on the server: what is missing, and the way on.
        GlassCard {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(560, page.width - 32)
            visible: conv.partnerUnavailable
            tint: AppColors.tintFill(1)
            accessibleName: qsTr("Your AI partner needs a language model")
            contentItem: ColumnLayout {
                spacing: 10
                AppText {
                    Layout.fillWidth: true
                    text: qsTr("Your AI partner needs a language model")
                    wrapMode: Text.WordWrap
                    font.pixelSize: 17
                    font.weight: Font.Bold
                    color: AppColors.tintInk(1)
                    Accessible.role: Accessible.Heading
                }
                AppText {
                    Layout.fillWidth: true
                    text: qsTr("Your server has no language model set up to play your partner yet, so conversations cannot start. Meanwhile, practice sentences and stories from Home. Your messages stay here.")
                    wrapMode: Text.WordWrap
                    color: AppColors.tintInk(1)
                    font.pixelSize: 14
                    lineHeight: 1.2
                }
                Flow {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: parent.width
                    spacing: 12
                    // Opened from Home: the way back there. As a pane, the
                    // shell's own navigation is beside it.
                    FilledButton {
                        visible: page.navigator !== null
                        text: qsTr("Back to Home")
                        iconName: "home"
                        Accessible.name: text
                        Accessible.onPressAction: page.close()
                        onClicked: page.close()
                    }
                    OutlinedButton {
                        text: qsTr("Try again")
                        iconName: "refresh"
                        inkColor: AppColors.tintInk(1)
                        Accessible.name: text
                        Accessible.onPressAction: conv.tryAgain()
                        onClicked: conv.tryAgain()
                    }
                }
            }
        }

        MicButton {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            visible: !conv.partnerUnavailable
            size: 92
            listening: conv.recording
            busy: conv.busy
            onTapped: conv.toggleMic()
        }
        AppText {
            Layout.alignment: Qt.AlignHCenter
            visible: !conv.partnerUnavailable
            text: conv.caption
            color: AppColors.text54
            font.pixelSize: 14
        }

        // Typing is the other way to answer; Enter sends like speech does.
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: false
            Layout.preferredWidth: Math.min(640, page.width - 32)
            visible: !conv.partnerUnavailable
            spacing: 6

            FormField {
                id: typed
                objectName: "typedMessage"
                Layout.fillWidth: true
                placeholderText: qsTr("Or type your answer and press Enter")
                onAccepted: if (conv.send(text)) clear()
            }
            IconButton {
                iconName: "send"
                tip: qsTr("Send")
                enabled: typed.text.trim().length > 0 && !conv.busy && !conv.recording
                onClicked: if (conv.send(typed.text)) typed.clear()
            }
        }
    }
}
