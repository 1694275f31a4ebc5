import QtQuick
import QtQuick.Layouts
import Velorin

// The verdict on one attempt and the way on.
ColumnLayout {
    id: card

    property PracticeState session
    readonly property var result: session.resultView
    readonly property var marks: session.wordMarks
    readonly property int toFix: marks.filter(m => m.kind !== "same").length

    spacing: 12
    opacity: 0
    transform: Translate {
        id: lift
        y: 24
    }
    onVisibleChanged: if (visible) entrance.restart()

    ParallelAnimation {
        id: entrance
        NumberAnimation {
            target: card
            property: "opacity"
            from: 0
            to: 1
            duration: 450
            easing.type: Easing.OutQuad
        }
        NumberAnimation {
            target: lift
            property: "y"
            from: 24
            to: 0
            duration: 450
            easing.type: Easing.OutQuad
        }
    }

    GlassCard {
        Layout.fillWidth: true
        accessibleName: (card.result.verdict || "") + " " + (card.result.feedback || "")
        // Its tips name their own rows; built at once.
        contentItem: ColumnLayout { // qmllint disable deferred-property-id
            spacing: 14
            AppText {
                Layout.alignment: Qt.AlignHCenter
                text: card.result.verdict || ""
                font.pixelSize: 22
                font.weight: Font.ExtraBold
                color: AppColors.bandInk(card.result.combined || 0)
            }
            Row {
                Layout.alignment: Qt.AlignHCenter
                spacing: 28
                AnimatedRing {
                    size: 72
                    value: card.result.score || 0
                    label: qsTr("Accuracy")
                }
                AnimatedRing {
                    visible: (card.result.fluency || 0) > 0
                    size: 72
                    value: card.result.fluency || 0
                    label: qsTr("Fluency")
                    sublabel: card.result.wpm || ""
                }
            }
            // The score's words: each one left out, said differently or added.
            ColumnLayout {
                Layout.fillWidth: true
                visible: card.marks.length > 0
                spacing: 8
                Row {
                    spacing: 6
                    Icon {
                        name: "spellcheck"
                        size: 18
                        color: AppColors.text70
                    }
                    AppText {
                        text: card.toFix === 0 ? qsTr("Word by word — every word right") : card.toFix === 1 ? qsTr("Word by word — 1 word to fix") : qsTr("Word by word — %1 words to fix").arg(card.toFix)
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: AppColors.text70
                        Accessible.role: Accessible.Heading
                    }
                }
                MarkedWords {
                    Layout.fillWidth: true
                    marks: card.marks
                }
            }
            AppText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: card.result.feedback || ""
                font.pixelSize: 15
                color: AppColors.ink
            }
            AppText {
                Layout.alignment: Qt.AlignHCenter
                visible: card.session.onDevice
                text: qsTr("On-device session — progress is not saved")
                font.pixelSize: 12
                color: AppColors.text38
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                visible: card.session.hasRecording
                spacing: 8
                OutlinedButton {
                    pill: true
                    iconName: "play_arrow"
                    text: qsTr("Hear yourself")
                    Accessible.onPressAction: card.session.playRecording()
                    onClicked: card.session.playRecording()
                }
                OutlinedButton {
                    pill: true
                    iconName: "record_voice_over"
                    text: qsTr("Native speaker")
                    Accessible.onPressAction: card.session.nativeSpeaker()
                    onClicked: card.session.nativeSpeaker()
                }
            }
            SpokenWords {
                Layout.fillWidth: true
                session: card.session
            }
            HearTheDifference {
                Layout.fillWidth: true
                session: card.session
            }
            Repeater {
                model: card.result.tips || []
                Rectangle {
                    id: tip
                    required property string modelData
                    Layout.fillWidth: true
                    implicitHeight: tipRow.implicitHeight + 20
                    radius: 12
                    color: AppColors.tintFill(5)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: qsTr("Tip: %1").arg(tip.modelData)
                    RowLayout {
                        id: tipRow
                        x: 12
                        y: 10
                        width: parent.width - 24
                        spacing: 8
                        Icon {
                            Layout.alignment: Qt.AlignTop
                            name: "lightbulb"
                            size: 18
                            color: AppColors.tintInk(5)
                        }
                        AppText {
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            text: tip.modelData
                            font.pixelSize: 13
                            color: AppColors.tintInk(5)
                            Accessible.ignored: true
                        }
                    }
                }
            }
            AppText {
                Layout.fillWidth: true
                visible: card.session.disputed
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("Disputed — this score does not count in your progress.")
                font.pixelSize: 13
                color: AppColors.text54
            }
            // Quiet on purpose: most scores are right, and the learner
            // should not be invited to argue with every one.
            OutlinedButton {
                Layout.alignment: Qt.AlignHCenter
                visible: card.session.canDispute
                enabled: !card.session.disputing
                pill: true
                iconName: card.session.disputed ? "undo" : "flag"
                text: card.session.disputed ? qsTr("Count this score again") : qsTr("That's not what I said")
                Accessible.name: card.session.disputed
                                 ? qsTr("Count this score again: take the dispute back")
                                 : qsTr("That's not what I said: dispute this score")
                Accessible.onPressAction: card.session.toggleDispute()
                onClicked: card.session.toggleDispute()
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        OutlinedButton {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            iconName: "replay"
            text: qsTr("Try again")
            Accessible.onPressAction: card.session.retry()
            onClicked: card.session.retry()
        }
        FilledButton {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: card.result.last ? qsTr("Finish") : qsTr("Next →")
            Accessible.name: card.result.last ? qsTr("Finish") : qsTr("Next")
            Accessible.onPressAction: card.session.next()
            onClicked: card.session.next()
        }
    }
}
