import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorin

// The home dashboard: greeting, today's numbers, activities and topics.
AiBackground {
    id: page

    required property string userId
    required property string userName
    property Navigator navigator: null
    // The entrance plays once, on the first content render.
    property bool entered: false

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Home")

    HomeState {
        id: home
        userName: page.userName
        userId: page.userId
        navigator: page.navigator
        onStyleSheetRequested: topic => styleSheet.ask(topic)
    }

    Shortcut {
        sequences: [StandardKey.Refresh, "Ctrl+R"]
        enabled: page.visible
        onActivated: home.load()
    }

    // Error
    ColumnLayout {
        anchors.centerIn: parent
        visible: home.phase === HomeState.Error
        spacing: 16

        AppText {
            Layout.alignment: Qt.AlignHCenter
            horizontalAlignment: Text.AlignHCenter
            text: home.error
            color: AppColors.text70
            font.pixelSize: 16
        }
        FilledButton {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Retry")
            Accessible.name: text
            Accessible.onPressAction: home.load()
            onClicked: home.load()
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        running: visible
        visible: home.phase === HomeState.Loading
    }

    Flickable {
        id: list
        anchors.fill: parent
        visible: home.phase === HomeState.Content
        contentWidth: width
        contentHeight: content.height + 48
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        onVisibleChanged: if (visible && !page.entered) page.entered = true
        onDragEnded: if (contentY < -72) home.load()

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            y: -list.contentY - 40
            visible: list.contentY < -8
            text: list.contentY < -72 ? qsTr("Release to refresh") : qsTr("Pull to refresh")
            color: AppColors.text54
            font.pixelSize: 13
        }

        ColumnLayout {
            id: content
            x: 24
            y: 24
            width: list.width - 48
            spacing: 16

            // 1. Header
            Entrance {
                order: 0
                play: page.entered
                Layout.fillWidth: true
                implicitHeight: header.implicitHeight

                RowLayout {
                    id: header
                    width: parent.width

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            Layout.fillWidth: true
                            text: home.greeting
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: 28
                            font.weight: Font.ExtraBold
                            color: AppColors.ink
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        AppText {
                            text: qsTr("Ready to speak today?")
                            font.pixelSize: 15
                            color: AppColors.text54
                        }
                    }

                    RoundButton {
                        id: bell
                        readonly property string tip: home.remindersOn ? qsTr("Daily reminder on") : qsTr("Enable daily reminder")
                        // A plain circle: the raised style's shader is skipped by the software renderer.
                        background: Rectangle {
                            implicitWidth: 44
                            implicitHeight: 44
                            radius: width / 2
                            color: AppColors.withAlpha(AppColors.brandViolet, bell.down ? 0.3 : bell.hovered ? 0.24 : 0.18)
                        }
                        contentItem: Icon {
                            name: home.remindersOn ? "notifications_active" : "notifications_none"
                            size: 22
                            color: AppColors.isDark ? AppColors.lavender : AppColors.brandViolet
                        }
                        ToolTip.visible: hovered
                        ToolTip.text: tip
                        Accessible.name: tip
                        Accessible.onPressAction: home.toggleReminders()
                        onClicked: home.toggleReminders()
                    }
                }
            }

            // 2. Stats
            Entrance {
                order: 1
                play: page.entered
                Layout.fillWidth: true
                implicitHeight: statsCard.implicitHeight

                GlassCard {
                    id: statsCard
                    width: parent.width
                    padding: 16
                    accessibleName: qsTr("Your numbers")

                    contentItem: RowLayout {
                        spacing: 0
                        StatColumn {
                            icon: "local_fire_department"
                            iconColor: "#FF9F43"
                            value: home.streakValue
                            caption: home.streakCaption
                        }
                        Rectangle {
                            Layout.preferredWidth: 1
                            Layout.fillHeight: true
                            color: AppColors.hairline
                        }
                        StatColumn {
                            icon: "track_changes"
                            iconColor: AppColors.good
                            value: home.accuracyValue
                            caption: qsTr("avg accuracy")
                        }
                        Rectangle {
                            Layout.preferredWidth: 1
                            Layout.fillHeight: true
                            color: AppColors.hairline
                        }
                        StatColumn {
                            icon: "record_voice_over"
                            iconColor: AppColors.periwinkle
                            value: home.sentencesValue
                            caption: qsTr("sentences")
                        }
                    }
                }
            }

            // 3. Daily goal
            Entrance {
                order: 2
                play: page.entered
                Layout.fillWidth: true
                implicitHeight: goalCard.implicitHeight

                GlassCard {
                    id: goalCard
                    width: parent.width
                    accessibleName: (home.goalReached ? qsTr("Daily goal reached!") : qsTr("Today's goal")) + ", " + qsTr("%1 / %2 sentences").arg(home.goalToday).arg(home.goalTarget)

                    contentItem: ColumnLayout {
                        spacing: 12
                        RowLayout {
                            Icon {
                                name: home.goalReached ? "emoji_events" : "track_changes"
                                size: 22
                                color: home.goalReached ? AppColors.good : AppColors.text70
                            }
                            AppText {
                                Layout.fillWidth: true
                                text: home.goalReached ? qsTr("Daily goal reached!") : qsTr("Today's goal")
                                font.pixelSize: 16
                                font.weight: Font.DemiBold
                                color: AppColors.ink
                            }
                            AppText {
                                text: qsTr("%1 / %2 sentences").arg(home.goalToday).arg(home.goalTarget)
                                font.pixelSize: 14
                                color: AppColors.text70
                            }
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            height: 8
                            radius: 4
                            color: AppColors.withAlpha(AppColors.ink, AppColors.isDark ? 0.07 : 0.08)

                            Rectangle {
                                property real shown: 0
                                height: parent.height
                                radius: 4
                                width: parent.width * shown
                                color: home.goalReached ? AppColors.good : AppColors.brandViolet
                                Component.onCompleted: shown = Qt.binding(() => home.goalFraction)

                                Behavior on shown {
                                    NumberAnimation {
                                        duration: 700
                                        easing.type: Easing.OutCubic
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // 4. Action cards
            Entrance {
                order: 3
                play: page.entered
                Layout.fillWidth: true
                implicitHeight: actions.implicitHeight

                GridLayout {
                    id: actions
                    width: parent.width
                    columns: 2
                    columnSpacing: 12
                    rowSpacing: 12

                    ActionCard {
                        tintIndex: 0
                        icon: "replay"
                        title: qsTr("Smart Review")
                        subtitle: home.reviewSubtitle
                        enabled: home.reviewEnabled
                        onTapped: home.startReview()
                    }
                    ActionCard {
                        tintIndex: 2
                        icon: "forum"
                        title: qsTr("Conversation")
                        subtitle: qsTr("Roleplay with your AI partner")
                        onTapped: home.openActivity("ConversationScreen")
                    }
                    ActionCard {
                        tintIndex: 1
                        icon: "auto_stories"
                        title: qsTr("Storytelling")
                        subtitle: qsTr("Speak freely, get structure coaching")
                        onTapped: home.openActivity("StoryScreen")
                    }
                    ActionCard {
                        tintIndex: 3
                        icon: "bookmarks"
                        title: qsTr("Word Bank")
                        subtitle: home.wordBankSubtitle
                        onTapped: home.openActivity("WordBankScreen")
                    }
                    ActionCard {
                        Layout.columnSpan: 2
                        wide: true
                        tintIndex: 4
                        icon: "spellcheck"
                        title: qsTr("Grammar Traps")
                        subtitle: qsTr("\"Did you worked?\" — fix the classics for good")
                        onTapped: home.openActivity("TrapsScreen")
                    }
                    ActionCard {
                        Layout.columnSpan: 2
                        wide: true
                        tintIndex: 2
                        icon: "graphic_eq"
                        title: qsTr("Question or statement?")
                        subtitle: qsTr("Same words — let your voice go up or down")
                        onTapped: home.startMelodyDrill()
                    }
                    ActionCard {
                        Layout.columnSpan: 2
                        wide: true
                        tintIndex: 5
                        icon: "fact_check"
                        title: qsTr("Level Check")
                        subtitle: qsTr("Same sentences every time — see your real progress")
                        onTapped: home.openActivity("LevelCheckScreen")
                    }
                }
            }

            Text {
                Layout.topMargin: 10
                text: qsTr("What do you want to practice?")
                font.pixelSize: 20
                font.weight: Font.Bold
                color: AppColors.ink
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            GridLayout {
                id: topicGrid
                Layout.fillWidth: true
                columns: Math.max(1, Math.ceil((content.width + 12) / (260 + 12)))
                columnSpacing: 12
                rowSpacing: 12

                Repeater {
                    model: home.topics

                    TopicCard {
                        required property int index
                        required property var modelData

                        Layout.fillWidth: true
                        Layout.preferredHeight: 178
                        Layout.preferredWidth: 1
                        topic: modelData
                        tintIndex: index
                        entranceDelay: (Math.floor(index / 3) + index % 3) * 60
                        play: page.entered
                        onTapped: home.pickStyleAndStart(index)
                    }
                }
            }
        }
    }

    StyleSheet {
        id: styleSheet
        onChosen: key => home.answerStyle(key)
    }
}
