import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// Storytelling: a task (generated, or from a photo or a video frame), the
// story told in one recording, and the coach's evaluation.
AiBackground {
    id: page

    required property string userId
    // Set when opened as a page from the dashboard (it has a Back button then).
    property Navigator navigator: null
    readonly property bool showsBody: teller.phase === StoryState.Ready || teller.phase === StoryState.Recording
                                      || teller.phase === StoryState.Evaluating || teller.phase === StoryState.Result

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Storytelling")

    StoryState {
        id: teller
        userId: page.userId
        shown: page.visible
        onMediaSheetRequested: {
            mediaSheet.cameraReason = teller.cameraUnavailableReason;
            mediaSheet.ask();
        }
    }

    Component.onCompleted: teller.init()
    Component.onDestruction: teller.close()

    function close() {
        teller.close();
        if (page.navigator)
            page.navigator.pop();
    }

    PageHeader {
        id: header
        x: 12
        y: 8
        width: parent.width - 24
        title: qsTr("Storytelling")
        icon: "auto_stories"
        showBack: page.navigator !== null
        onBack: page.close()
    }

    Item {
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        AiThinking {
            anchors.centerIn: parent
            visible: teller.phase === StoryState.LoadingTask
            message: qsTr("Your coach is picking a topic…")
            showTips: true
        }

        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(440, parent.width - 48)
            visible: teller.phase === StoryState.Error
            spacing: 12

            ErrorView {
                Layout.fillWidth: true
                text: teller.errorText
                buttonText: teller.retryText
                onRetry: teller.loadTask()
            }
            AppText {
                Layout.fillWidth: true
                visible: teller.errorHint.length > 0
                text: teller.errorHint
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                color: AppColors.text54
                font.pixelSize: 13
            }
        }

        Flickable {
            id: scroller
            anchors.fill: parent
            visible: page.showsBody
            contentWidth: width
            contentHeight: Math.max(column.implicitHeight + 48, height - 48)
            clip: true
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: column
                width: Math.min(620, scroller.width - 32)
                x: (scroller.width - width) / 2
                y: Math.max(16, (scroller.height - 48 - implicitHeight) / 2)
                spacing: 16

                GlassCard {
                    Layout.fillWidth: true
                    tint: "#F2E8D9"
                    accessibleName: qsTr("Your speaking task: %1").arg(teller.task)
                    contentItem: TaskCardContent {
                        story: teller
                    }
                }

                AppText {
                    Layout.fillWidth: true
                    visible: teller.transcript.length > 0 && teller.phase !== StoryState.Result
                    text: "“" + teller.transcript + "”"
                    font.italic: true
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    color: AppColors.text70
                }

                StoryResultCard {
                    Layout.fillWidth: true
                    visible: teller.phase === StoryState.Result && teller.hasResult
                    story: teller
                }
                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    visible: teller.phase === StoryState.Result
                    spacing: 12
                    OutlinedButton {
                        text: qsTr("Tell it again")
                        iconName: "replay"
                        Accessible.onPressAction: teller.tellAgain()
                        onClicked: teller.tellAgain()
                    }
                    FilledButton {
                        text: qsTr("New task")
                        iconName: "arrow_forward"
                        Accessible.name: text
                        Accessible.onPressAction: teller.loadTask()
                        onClicked: teller.loadTask()
                    }
                }

                // Room for the rings that pulse out to 2.1 times the button.
                MicButton {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 51
                    Layout.bottomMargin: 51
                    visible: teller.phase !== StoryState.Result
                    size: 92
                    listening: teller.phase === StoryState.Recording
                    busy: teller.phase === StoryState.Evaluating
                    onTapped: teller.toggleMic()
                }
                AppText {
                    Layout.alignment: Qt.AlignHCenter
                    visible: teller.phase !== StoryState.Result
                    text: teller.caption
                    color: AppColors.text54
                    font.pixelSize: 14
                }
            }
        }
    }

    // The task card's content; an inline component because ids inside a
    // deferred contentItem are not allowed.
    component TaskCardContent: ColumnLayout {
        id: taskCard

        required property StoryState story
        readonly property color ink: "#3A3024"

        spacing: 12

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: width * 9 / 16
            visible: taskCard.story.hasMedia

            // The picture cropped to 16:9 with rounded corners: a rounded
            // mask drawn over the corners in the card's colour.
            Image {
                id: picture
                anchors.fill: parent
                source: taskCard.story.mediaUrl
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                cache: false
                sourceSize.width: 1280
                Accessible.role: Accessible.Graphic
                Accessible.name: taskCard.story.mediaCaption
            }
            Rectangle {
                anchors.fill: parent
                anchors.margins: -9
                radius: 27
                color: "transparent"
                border.width: 9
                border.color: "#F2E8D9"
            }
        }
        AppText {
            Layout.alignment: Qt.AlignHCenter
            visible: taskCard.story.mediaCaption.length > 0
            text: taskCard.story.mediaCaption
            font.pixelSize: 13
            color: taskCard.ink
            opacity: 0.75
        }
        AppText {
            Layout.fillWidth: true
            text: qsTr("Your speaking task:")
            font.pixelSize: 14
            font.weight: Font.Medium
            color: taskCard.ink
            opacity: 0.8
        }
        AppText {
            Layout.fillWidth: true
            text: taskCard.story.task
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 22
            font.weight: Font.Bold
            color: taskCard.ink
        }
        Flow {
            Layout.fillWidth: true
            spacing: 10
            FilledButton {
                text: qsTr("Hear the task")
                iconName: "volume_up"
                fillColor: taskCard.ink
                textColor: "#F2E8D9"
                Accessible.name: text
                Accessible.onPressAction: taskCard.story.hearTask()
                onClicked: taskCard.story.hearTask()
            }
            FilledButton {
                text: qsTr("Create from photo or video")
                iconName: "add_photo_alternate"
                fillColor: taskCard.ink
                textColor: "#F2E8D9"
                disabledFillColor: AppColors.withAlpha(taskCard.ink, 0.14)
                disabledTextColor: AppColors.withAlpha(taskCard.ink, 0.45)
                Accessible.name: text
                enabled: taskCard.story.mediaEnabled
                Accessible.onPressAction: if (enabled) taskCard.story.createTaskFromMedia()
                onClicked: taskCard.story.createTaskFromMedia()
            }
        }
    }

    MediaSheet {
        id: mediaSheet
        onChosen: pick => teller.answerMediaSheet(pick)
    }
}
