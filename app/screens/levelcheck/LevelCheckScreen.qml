import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// The level check: the same benchmark sentences every time, said without
// hints, scored and compared with the last check.
AiBackground {
    id: page

    required property string userId
    property Navigator navigator: null
    readonly property bool testing: check.phase === LevelCheckState.Ready || check.phase === LevelCheckState.Recording
                                    || check.phase === LevelCheckState.Scoring

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Level Check")
    focus: true

    LevelCheckState {
        id: check
        userId: page.userId
        navigator: page.navigator
    }

    Component.onCompleted: check.init()
    Component.onDestruction: check.close()
    StackView.onActivated: page.forceActiveFocus()

    function close() {
        check.close();
        if (page.navigator)
            page.navigator.pop();
    }

    Keys.onSpacePressed: event => {
        if (check.phase === LevelCheckState.Ready || check.phase === LevelCheckState.Recording)
            check.toggleMic();
        event.accepted = true;
    }
    Keys.onReturnPressed: {
        if (check.phase === LevelCheckState.Intro)
            check.start();
        else if (check.phase === LevelCheckState.Done)
            check.done();
    }
    Keys.onEscapePressed: page.close()

    PageHeader {
        id: header
        x: 12
        y: 8
        width: parent.width - 24
        title: qsTr("Level Check")
        icon: "fact_check"
        onBack: page.close()
    }

    Item {
        id: body
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        BusyIndicator {
            anchors.centerIn: parent
            running: visible
            visible: check.phase === LevelCheckState.Loading
        }

        ErrorView {
            anchors.centerIn: parent
            visible: check.phase === LevelCheckState.Error
            text: check.errorText
            buttonText: check.benchmarkEmpty ? qsTr("Back to Home") : qsTr("Retry")
            onRetry: check.benchmarkEmpty ? page.close() : check.load()
        }

        Flickable {
            id: scroller
            anchors.fill: parent
            visible: check.phase === LevelCheckState.Intro || page.testing || check.phase === LevelCheckState.Done
            contentWidth: width
            contentHeight: Math.max(column.implicitHeight + 48, height)
            clip: true
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: column
                width: Math.min(560, scroller.width - 32)
                x: (scroller.width - width) / 2
                y: Math.max(16, (scroller.height - implicitHeight) / 2)
                spacing: 18

                // Intro
                GlassCard {
                    Layout.fillWidth: true
                    visible: check.phase === LevelCheckState.Intro
                    tint: AppColors.tintFill(5)
                    accessibleName: check.introHeading
                    contentItem: ColumnLayout {
                        spacing: 12
                        Icon {
                            name: "fact_check"
                            size: 36
                            color: AppColors.tintInk(5)
                        }
                        AppText {
                            Layout.fillWidth: true
                            text: check.introHeading
                            wrapMode: Text.WordWrap
                            font.pixelSize: 22
                            font.weight: Font.Bold
                            color: AppColors.tintInk(5)
                            Accessible.role: Accessible.Heading
                        }
                        AppText {
                            Layout.fillWidth: true
                            text: check.introText
                            wrapMode: Text.WordWrap
                            lineHeight: 1.15
                            color: AppColors.tintInk(5)
                        }
                    }
                }
                FilledButton {
                    Layout.alignment: Qt.AlignHCenter
                    visible: check.phase === LevelCheckState.Intro
                    text: qsTr("Start the check")
                    Accessible.name: text
                    Accessible.onPressAction: check.start()
                    onClicked: check.start()
                }

                // The test
                AppText {
                    Layout.alignment: Qt.AlignHCenter
                    visible: page.testing
                    text: check.progressText
                    color: AppColors.text70
                    font.weight: Font.Medium
                }
                GlassCard {
                    Layout.fillWidth: true
                    visible: page.testing
                    tint: AppColors.tintFill(4)
                    accessibleName: check.sentence
                    contentItem: AppText {
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        text: check.sentence
                        font.pixelSize: 26
                        font.weight: Font.Bold
                        color: AppColors.tintInk(4)
                    }
                }
                // Room for the rings that pulse out to 2.1 times the button while
                // recording, so they never cross the sentence or the caption.
                MicButton {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 42
                    Layout.bottomMargin: 42
                    visible: page.testing
                    size: 76
                    listening: check.phase === LevelCheckState.Recording
                    busy: check.phase === LevelCheckState.Scoring
                    onTapped: check.toggleMic()
                }
                AppText {
                    Layout.alignment: Qt.AlignHCenter
                    visible: page.testing
                    text: check.caption
                    color: AppColors.text54
                    font.pixelSize: 14
                }

                // The result
                AppText {
                    Layout.fillWidth: true
                    visible: check.phase === LevelCheckState.Done
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: check.introHeading
                    font.pixelSize: 22
                    font.weight: Font.Bold
                    Accessible.role: Accessible.Heading
                }
                AnimatedRing {
                    Layout.alignment: Qt.AlignHCenter
                    visible: check.phase === LevelCheckState.Done
                    size: 96
                    value: check.phase === LevelCheckState.Done ? check.average : 0
                    label: qsTr("Benchmark score")
                    sublabel: qsTr("Level: %1").arg(check.level)
                }
                AppText {
                    Layout.fillWidth: true
                    visible: check.phase === LevelCheckState.Done
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: check.resultLine
                    font.pixelSize: 16
                    font.weight: check.trend === LevelCheckState.Baseline ? Font.Normal : Font.Bold
                    color: check.trend === LevelCheckState.Better ? AppColors.bandInk(100) : check.trend === LevelCheckState.Worse ? AppColors.bandInk(0) : AppColors.text70
                }
                AppText {
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    visible: check.phase === LevelCheckState.Done && check.results.length > 0
                    text: qsTr("Sentence by sentence")
                    font.pixelSize: 17
                    font.weight: Font.Bold
                    Accessible.role: Accessible.Heading
                }
                Repeater {
                    model: check.phase === LevelCheckState.Done ? check.results : []
                    GlassCard {
                        id: result
                        required property var modelData
                        Layout.fillWidth: true
                        padding: 16
                        accessibleName: qsTr("%1: %2").arg(modelData.sentence).arg(modelData.scoreText) + (modelData.change.length > 0 ? ", " + modelData.change : "")
                        contentItem: ColumnLayout {
                            spacing: 8
                            RowLayout {
                                spacing: 10
                                AppText {
                                    text: result.modelData.scoreText
                                    font.pixelSize: 18
                                    font.weight: Font.Bold
                                    color: AppColors.bandInk(result.modelData.score)
                                }
                                AppText {
                                    Layout.fillWidth: true
                                    visible: result.modelData.change.length > 0
                                    text: result.modelData.change
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                    color: result.modelData.better ? AppColors.bandInk(100) : AppColors.text70
                                }
                            }
                            MarkedWords {
                                Layout.fillWidth: true
                                marks: result.modelData.marks
                            }
                            HowYouSaidIt {
                                Layout.fillWidth: true
                                picture: result.modelData.prosody
                                melody: check.melody
                                target: result.modelData.sentence
                            }
                        }
                    }
                }
                AppText {
                    Layout.fillWidth: true
                    visible: check.phase === LevelCheckState.Done && check.disputed
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: qsTr("Disputed — this check is left out of your history and the next comparison.")
                    font.pixelSize: 13
                    color: AppColors.text54
                }
                // The check is compared as one score, so it is disputed as one.
                AppText {
                    Layout.fillWidth: true
                    visible: check.canDispute && !check.disputed && check.results.length > 1
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: qsTr("Heard wrong? The check counts as one score, so disputing it leaves out all %1 sentences.").arg(check.results.length)
                    font.pixelSize: 13
                    color: AppColors.text54
                }
                // Quiet on purpose, like the one on a practice result.
                OutlinedButton {
                    Layout.alignment: Qt.AlignHCenter
                    visible: check.canDispute
                    enabled: !check.disputing
                    pill: true
                    iconName: check.disputed ? "undo" : "flag"
                    text: check.disputed ? qsTr("Count this check again") : qsTr("That's not what I said — dispute the check")
                    Accessible.name: check.disputed
                                     ? qsTr("Count this check again: take the dispute back")
                                     : qsTr("That's not what I said: dispute this check")
                    Accessible.onPressAction: check.toggleDispute()
                    onClicked: check.toggleDispute()
                }
                FilledButton {
                    Layout.alignment: Qt.AlignHCenter
                    visible: check.phase === LevelCheckState.Done
                    text: qsTr("Done")
                    Accessible.name: text
                    Accessible.onPressAction: check.done()
                    onClicked: check.done()
                }
            }
        }
    }
}
