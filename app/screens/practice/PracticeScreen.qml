import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// The practice page: one sentence at a time, said aloud, scored, coached.
AiBackground {
    id: page

    required property string userId
    property var topic: ({})
    property string style: "friendly"
    property var presetItems: undefined
    property Navigator navigator: null
    readonly property var styleInfo: SpeakingStyles.fromKey(style)
    readonly property bool narrow: width <= 700
    readonly property bool wide: width > 920
    readonly property bool sideLearn: wide && session.hasLearnNotes
    readonly property bool inPractice: session.phase === PracticeState.Ready || session.phase === PracticeState.Listening
                                       || session.phase === PracticeState.Checking || session.phase === PracticeState.Result

    Accessible.role: Accessible.Pane
    Accessible.name: topic.title || qsTr("Practice")
    focus: true

    PracticeState {
        id: session
        onTypeFallbackRequested: typeSheet.open()
        onConfetti: burst.fire()
    }

    Component.onCompleted: {
        session.userId = page.userId;
        session.topic = page.topic;
        session.style = page.style;
        if (page.presetItems !== undefined)
            session.presetItems = page.presetItems;
        session.init();
    }
    // Keys reach the page once it is the shown page of its stack.
    StackView.onActivated: page.forceActiveFocus()
    Component.onDestruction: session.close()

    function close() {
        session.close();
        if (page.navigator)
            page.navigator.pop();
    }

    Keys.onSpacePressed: event => {
        if (page.inPractice && session.phase !== PracticeState.Result)
            session.toggleListening();
        event.accepted = true;
    }
    // While a word's sounds are open, Escape closes them and Return is theirs.
    Keys.onReturnPressed: if (session.phase === PracticeState.Result && !session.sounds.shown) session.next()
    Keys.onEscapePressed: session.sounds.shown ? session.sounds.close() : page.close()

    // Top bar
    RowLayout {
        id: topBar
        x: 12
        y: 8
        width: parent.width - 24
        height: 56
        spacing: 10

        ToolButton {
            contentItem: Icon {
                name: "arrow_back"
                size: 22
                color: AppColors.ink
            }
            Accessible.name: qsTr("Back")
            Accessible.onPressAction: page.close()
            onClicked: page.close()
        }
        IconBadge {
            objectName: SpeakingStyles.topicIconTag(page.topic.id || 0)
            icon: SpeakingStyles.topicIcon(page.topic.id || 0)
            // The sizes of every other page's header.
            size: 32
        }
        Text {
            Layout.fillWidth: true
            text: page.topic.title || ""
            elide: Text.ElideRight
            font.pixelSize: 20
            font.weight: Font.Bold
            color: AppColors.ink
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ToolButton {
            id: dictationButton
            readonly property string tip: session.dictation ? qsTr("Dictation mode on — sentence is hidden") : qsTr("Dictation mode: listen and repeat without reading")
            contentItem: Icon {
                name: session.dictation ? "headphones" : "headset"
                size: 22
                color: session.dictation ? AppColors.periwinkle : AppColors.text70
            }
            background: Rectangle {
                implicitWidth: 40
                implicitHeight: 40
                radius: 20
                color: session.dictation ? AppColors.withAlpha(AppColors.periwinkle, 0.2) : dictationButton.hovered ? AppColors.withAlpha(AppColors.ink, 0.06) : "transparent"
            }
            ToolTip.visible: hovered
            ToolTip.text: tip
            Accessible.name: tip
            Accessible.onPressAction: session.toggleDictation()
            onClicked: session.toggleDictation()
        }
        Rectangle {
            implicitWidth: chipRow.implicitWidth + 20
            implicitHeight: 30
            radius: 15
            color: AppColors.withAlpha(AppColors.brandViolet, 0.18)
            Row {
                id: chipRow
                anchors.centerIn: parent
                spacing: 6
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: SpeakingStyles.styleIcon(page.style)
                    size: 15
                    color: AppColors.isDark ? AppColors.lavender : AppColors.brandViolet
                }
                Text {
                    text: page.styleInfo.label
                    font.pixelSize: 13
                    color: AppColors.ink
                }
            }
        }
    }

    Item {
        id: body
        anchors.top: topBar.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        AiThinking {
            anchors.centerIn: parent
            visible: session.phase === PracticeState.Loading
            message: qsTr("Your AI coach is preparing sentences…")
            subtitle: qsTr("a quick tip while you wait:")
            showTips: true
        }

        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(440, parent.width - 48)
            visible: session.phase === PracticeState.Error
            spacing: 18
            AppText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: session.errorMessage || qsTr("Something went wrong")
                color: AppColors.text70
                font.pixelSize: 16
            }
            FilledButton {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Try again")
                Accessible.name: text
                Accessible.onPressAction: session.loadSentences()
                onClicked: session.loadSentences()
            }
        }

        // Finished
        ColumnLayout {
            anchors.centerIn: parent
            visible: session.phase === PracticeState.Finished
            spacing: 14
            IconBadge {
                Layout.alignment: Qt.AlignHCenter
                size: 88
                icon: ["fitness_center", "thumb_up", "emoji_events"][AppColors.band(session.average)]
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Session complete!")
                font.pixelSize: 28
                font.weight: Font.ExtraBold
                color: AppColors.ink
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            AppText {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Average accuracy: %1%").arg(AppColors.percent(session.average))
                font.pixelSize: 17
                color: AppColors.text70
            }
            // What was said, sentence by sentence, and what comes next.
            GlassCard {
                objectName: "sessionRecap"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Math.min(480, page.width - 32)
                visible: session.recap.length > 0
                accessibleName: qsTr("Your sentences")
                contentItem: ColumnLayout {
                    spacing: 8
                    Repeater {
                        model: session.recap
                        RowLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 10
                            Accessible.role: Accessible.StaticText
                            Accessible.name: modelData.sentence + ": " + modelData.scoreText + (modelData.disputed ? ", " + qsTr("disputed") : "")
                            AppText {
                                Layout.fillWidth: true
                                text: parent.modelData.sentence
                                wrapMode: Text.WordWrap
                                font.pixelSize: 14
                            }
                            AppText {
                                text: parent.modelData.disputed ? qsTr("disputed") : parent.modelData.scoreText
                                font.pixelSize: 14
                                font.weight: Font.Bold
                                color: parent.modelData.disputed ? AppColors.text54 : AppColors.bandInk(parent.modelData.score)
                            }
                        }
                    }
                    AppText {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        wrapMode: Text.WordWrap
                        font.pixelSize: 13
                        color: AppColors.text70
                        text: session.toReview === 0 ? qsTr("Every sentence at 85% or more. Next: a new set, or another topic from Home.")
                              : session.toReview === 1 ? qsTr("Next: the sentence under 85% comes back in Smart Review on Home.")
                              : qsTr("Next: the %1 sentences under 85% come back in Smart Review on Home.").arg(session.toReview)
                    }
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 12
                OutlinedButton {
                    text: qsTr("Done")
                    Accessible.onPressAction: page.close()
                    onClicked: page.close()
                }
                FilledButton {
                    visible: !session.preset
                    text: qsTr("Practice more")
                    Accessible.name: text
                    Accessible.onPressAction: session.practiceMore()
                    onClicked: session.practiceMore()
                }
            }
        }

        // Practice
        Flickable {
            id: scroller

            readonly property bool showingResult: session.phase === PracticeState.Result

            // A result below the fold would go unseen: bring what was heard and
            // the score into view, and start the next sentence from the top.
            function revealResult() {
                const top = column.y + (heard.visible ? heard.y : resultCard.y) - 8;
                reveal.to = Math.max(0, Math.min(top, contentHeight - height));
                if (reveal.to > contentY)
                    reveal.restart();
            }
            onShowingResultChanged: {
                if (showingResult) {
                    revealLater.restart();
                } else {
                    reveal.stop();
                    contentY = 0;
                }
            }

            NumberAnimation {
                id: reveal
                target: scroller
                property: "contentY"
                duration: 350
                easing.type: Easing.OutCubic
            }
            Timer {
                id: revealLater
                interval: 60 // after the result card has been laid out
                onTriggered: scroller.revealResult()
            }
            visible: page.inPractice
            anchors.left: parent.left
            anchors.right: page.sideLearn ? sideColumn.left : parent.right
            anchors.top: parent.top
            anchors.bottom: docked.visible ? docked.top : parent.bottom
            contentWidth: width
            contentHeight: Math.max(column.implicitHeight + 32, height)
            clip: true
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: column
                width: Math.min(560, scroller.width - 32)
                x: (scroller.width - width) / 2
                y: Math.max(16, (scroller.height - implicitHeight) / 2)
                spacing: 16

                // Progress dots
                Row {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 6
                    Repeater {
                        model: session.count
                        Rectangle {
                            required property int index
                            width: index === session.index ? 24 : 8
                            height: 8
                            radius: 4
                            color: index <= session.index ? AppColors.brandViolet : AppColors.withAlpha(AppColors.ink, 0.18)
                        }
                    }
                }

                GlassCard {
                    Layout.fillWidth: true
                    tint: AppColors.tintFill(4)
                    accessibleName: session.sentence
                    contentItem: ColumnLayout {
                        spacing: 10
                        AppText {
                            readonly property bool hidden: session.dictation && session.phase !== PracticeState.Result
                            text: hidden ? qsTr("Dictation — listen, then say what you heard:") : qsTr("Say this sentence:")
                            font.pixelSize: 13
                            color: AppColors.withAlpha(AppColors.tintInk(4), 0.75)
                        }
                        Text {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            text: session.dictation && session.phase !== PracticeState.Result ? "•  •  •" : session.sentence
                            font.pixelSize: 24
                            font.weight: Font.Bold
                            color: AppColors.tintInk(4)
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        RowLayout {
                            Layout.alignment: Qt.AlignHCenter
                            spacing: 8
                            OutlinedButton {
                                pill: true
                                iconName: "volume_up"
                                text: qsTr("Listen first")
                                inkColor: AppColors.tintInk(4)
                                Accessible.onPressAction: session.speak()
                                onClicked: session.speak()
                            }
                            OutlinedButton {
                                pill: true
                                iconName: "record_voice_over"
                                text: qsTr("Shadow with me")
                                inkColor: AppColors.tintInk(4)
                                Accessible.onPressAction: session.shadow()
                                onClicked: session.shadow()
                            }
                        }
                    }
                }

                LearnPanel {
                    Layout.fillWidth: true
                    visible: session.hasLearnNotes && !page.sideLearn
                    session: session
                }

                AppText {
                    id: heard
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    visible: session.phase === PracticeState.Listening || session.transcript.length > 0
                    // While the learner speaks, what the server has heard so far.
                    text: session.transcript.length > 0 ? "“" + session.transcript + "”"
                        : session.liveCaption.length > 0 ? session.liveCaption + "…"
                        : qsTr("Listening…")
                    font.italic: true
                    font.pixelSize: 16
                    color: AppColors.text70
                }

                ResultCard {
                    id: resultCard
                    Layout.fillWidth: true
                    visible: session.phase === PracticeState.Result
                    session: session
                }

                MelodyCard {
                    Layout.fillWidth: true
                    session: session
                }

                MicArea {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 8
                    visible: !page.narrow && session.phase !== PracticeState.Result
                    session: session
                }
            }
        }

        Rectangle {
            id: docked
            visible: page.narrow && page.inPractice && session.phase !== PracticeState.Result
            anchors.bottom: parent.bottom
            width: parent.width
            height: 120
            color: AppColors.pageBackground
            Rectangle {
                width: parent.width
                height: 1
                color: AppColors.hairline
            }
            MicArea {
                anchors.centerIn: parent
                compact: true
                session: session
            }
        }

        ScrollView {
            id: sideColumn
            visible: page.sideLearn && page.inPractice
            width: 300
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            contentWidth: availableWidth
            LearnPanel {
                width: sideColumn.availableWidth
                session: session
            }
        }
    }

    Confetti {
        id: burst
        anchors.horizontalCenter: parent.horizontalCenter
        y: 40
    }

    WordSoundsDialog {
        panel: session.sounds
    }

    TypeSheet {
        id: typeSheet
        onTyped: text => session.submitTyped(text)
    }
}
