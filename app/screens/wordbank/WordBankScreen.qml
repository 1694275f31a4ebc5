import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// The learner's collected words: what is due, the difficult ones, and drills
// built on them.
AiBackground {
    id: page

    required property string userId
    property Navigator navigator: null

    // One collected word: the word, its kind, a star when difficult, and its
    // meaning under it.
    component WordRow: ColumnLayout {
        id: entry
        required property var modelData
        spacing: 2
        Accessible.role: Accessible.StaticText
        Accessible.name: [modelData.word, modelData.kind, modelData.meaning, modelData.starred ? qsTr("difficult") : ""].filter(t => t.length > 0).join(", ")
        Rectangle {
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            height: 1
            color: AppColors.hairline
        }
        RowLayout {
            spacing: 8
            AppText {
                text: entry.modelData.word
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            AppText {
                visible: text.length > 0
                text: entry.modelData.kind
                font.pixelSize: 12
                color: AppColors.text54
            }
            Icon {
                visible: entry.modelData.starred
                name: "star"
                size: 16
                color: AppColors.bandInk(70)
            }
        }
        AppText {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            // Words the learner missed come without a meaning.
            text: entry.modelData.meaning.length > 0 ? entry.modelData.meaning : qsTr("No meaning saved yet")
            font.pixelSize: 13
            font.italic: entry.modelData.meaning.length === 0
            color: entry.modelData.meaning.length > 0 ? AppColors.text70 : AppColors.text54
        }
    }

    function showAllWords() {
        allWords.open = true;
        scrollToWords.restart();
    }
    // Once the opened list is laid out.
    Timer {
        id: scrollToWords
        interval: 50
        onTriggered: scroller.contentY = Math.max(0, Math.min(column.y + allWords.y - 12, scroller.contentHeight - scroller.height))
    }

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Word Bank")
    focus: true

    WordBankState {
        id: bank
        userId: page.userId
        navigator: page.navigator
    }

    Component.onCompleted: bank.load()
    StackView.onActivated: page.forceActiveFocus()
    Keys.onEscapePressed: if (page.navigator && !bank.building) page.navigator.pop()

    PageHeader {
        id: header
        x: 12
        y: 8
        width: parent.width - 24
        title: qsTr("Word Bank")
        icon: "bookmarks"
        onBack: if (page.navigator) page.navigator.pop()
    }

    Item {
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        BusyIndicator {
            anchors.centerIn: parent
            running: visible
            visible: bank.loading
        }

        ErrorView {
            anchors.centerIn: parent
            visible: !bank.loading && bank.errorText.length > 0
            text: bank.errorText
            onRetry: bank.load()
        }

        Flickable {
            id: scroller
            anchors.fill: parent
            visible: !bank.loading && bank.errorText.length === 0
            contentWidth: width
            contentHeight: column.implicitHeight + 40
            clip: true
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: column
                width: Math.min(620, scroller.width - 32)
                x: (scroller.width - width) / 2
                y: 12
                spacing: 14

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    AppText {
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: bank.summary
                        color: AppColors.text70
                        font.weight: Font.Medium
                    }
                    // The count is a way into the list it counts.
                    OutlinedButton {
                        objectName: "seeAllWords"
                        visible: bank.words.length > 0
                        pill: true
                        iconName: "menu_book"
                        text: qsTr("See all")
                        Accessible.name: qsTr("See all my words")
                        Accessible.onPressAction: page.showAllWords()
                        onClicked: page.showAllWords()
                    }
                }

                EmptyState {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    Layout.bottomMargin: 12
                    visible: bank.empty
                    icon: "bookmarks"
                    text: qsTr("Your word bank is empty. Words from your practice sentences are collected here, and the ones you star become your difficult words.")
                    actionText: qsTr("Start practicing")
                    actionIcon: "play_arrow"
                    onActed: if (page.navigator) page.navigator.pop()
                }

                // Due for review
                GlassCard {
                    Layout.fillWidth: true
                    tint: AppColors.tintFill(1)
                    accessibleName: qsTr("Due for review")
                    contentItem: ColumnLayout {
                        spacing: 10
                        AppText {
                            text: qsTr("Due for review")
                            font.pixelSize: 18
                            font.weight: Font.Bold
                            color: AppColors.tintInk(1)
                            Accessible.role: Accessible.Heading
                        }
                        AppText {
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            text: bank.dueText
                            color: AppColors.tintInk(1)
                        }
                        FilledButton {
                            visible: bank.hasDue
                            text: qsTr("Review them")
                            iconName: "play_arrow"
                            fillColor: AppColors.tintInk(1)
                            textColor: AppColors.tintFill(1)
                            Accessible.name: text
                            Accessible.onPressAction: bank.reviewDue()
                            onClicked: bank.reviewDue()
                        }
                    }
                }

                // Difficult words
                GlassCard {
                    Layout.fillWidth: true
                    accessibleName: bank.difficultHeading
                    contentItem: ColumnLayout {
                        spacing: 10
                        RowLayout {
                            spacing: 8
                            Icon {
                                name: "star"
                                size: 22
                                color: AppColors.bandInk(70)
                            }
                            AppText {
                                Layout.fillWidth: true
                                text: bank.difficultHeading
                                font.pixelSize: 18
                                font.weight: Font.Bold
                                Accessible.role: Accessible.Heading
                            }
                        }
                        AppText {
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            text: bank.difficultHint
                            color: AppColors.text70
                            font.pixelSize: 14
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: 8
                            visible: bank.starred.length > 0
                            Repeater {
                                model: bank.starred
                                WordChip {
                                    required property var modelData
                                    word: modelData.word
                                    meaning: modelData.meaning
                                    selected: modelData.selected
                                    onToggled: bank.toggleWord(word)
                                    onRemoved: bank.unstar(word)
                                }
                            }
                        }
                        FilledButton {
                            Layout.topMargin: 4
                            visible: bank.starred.length > 0
                            enabled: bank.selection.length > 0
                            text: bank.practiceText
                            iconName: "auto_awesome"
                            Accessible.name: text
                            Accessible.onPressAction: bank.practiceSelected()
                            onClicked: bank.practiceSelected()
                        }
                    }
                }

                // Every collected word
                GlassCard {
                    id: allWords
                    objectName: "allWordsCard"
                    property bool open: false
                    Layout.fillWidth: true
                    visible: bank.words.length > 0
                    accessibleName: bank.wordsHeading
                    contentItem: ColumnLayout {
                        spacing: 10
                        RowLayout {
                            spacing: 8
                            Icon {
                                name: "menu_book"
                                size: 22
                                color: AppColors.accentIcon
                            }
                            AppText {
                                Layout.fillWidth: true
                                text: bank.wordsHeading
                                font.pixelSize: 18
                                font.weight: Font.Bold
                                Accessible.role: Accessible.Heading
                            }
                            OutlinedButton {
                                text: allWords.open ? qsTr("Hide") : qsTr("Show all")
                                Accessible.onPressAction: allWords.open = !allWords.open
                                onClicked: allWords.open = !allWords.open
                            }
                        }
                        Repeater {
                            model: allWords.open ? bank.words : []
                            WordRow {
                                Layout.fillWidth: true
                            }
                        }
                    }
                }
            }
        }
    }

    ThinkingDialog {
        shown: bank.building
        message: qsTr("Building your word drill…")
    }
}
