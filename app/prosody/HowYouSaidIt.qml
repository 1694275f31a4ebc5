import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Velorin

// "How you said it": the learner's voice line (solid) over the words, placed
// where they were said, with the coach's line (dashed) beside it; dots under a
// word mark its stressed syllable (a ring where the learner put it instead),
// shaded gaps the pauses. Then every verdict as a sentence, the tip, and
// "Hear the coach's melody". A screen reader gets one text with all of it.
ColumnLayout {
    id: view

    // ProsodyPicture's map; empty hides the view.
    property var picture: ({})
    // Plays the coach's reading of `target`; none hides the button.
    property CoachMelody melody: null
    property string target: ""

    objectName: "howYouSaidIt"

    readonly property bool judged: picture.judged === true
    readonly property var learnerRuns: picture.learner || []
    readonly property var coachRuns: picture.coach || []
    readonly property var words: picture.words || []
    readonly property var pauses: picture.pauses || []
    readonly property var verdicts: picture.verdicts || []
    readonly property color learnerInk: AppColors.accentText
    readonly property color coachInk: AppColors.text54

    visible: picture.summary !== undefined
    spacing: 10

    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        Icon {
            name: "graphic_eq"
            size: 18
            color: AppColors.text70
        }
        AppText {
            Layout.fillWidth: true
            text: qsTr("How you said it")
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: AppColors.text70
            elide: Text.ElideRight
        }
    }

    // Which line is whose: by dash as well as by colour.
    Flow {
        Layout.fillWidth: true
        spacing: 14
        visible: view.learnerRuns.length > 0 || view.coachRuns.length > 0
        Accessible.role: Accessible.StaticText
        Accessible.name: view.coachRuns.length > 0 ? qsTr("Solid line: your voice. Dashed line: the coach.") : qsTr("Line: your voice.")

        Row {
            spacing: 6
            Shape {
                width: 26
                height: 12
                anchors.verticalCenter: parent.verticalCenter
                ShapePath {
                    strokeColor: view.learnerInk
                    strokeWidth: 3
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    startX: 1
                    startY: 6
                    PathLine {
                        x: 25
                        y: 6
                    }
                }
            }
            Text {
                text: qsTr("You")
                font.pixelSize: 12
                color: AppColors.text70
            }
        }
        Row {
            spacing: 6
            visible: view.coachRuns.length > 0
            Shape {
                width: 26
                height: 12
                anchors.verticalCenter: parent.verticalCenter
                ShapePath {
                    strokeColor: view.coachInk
                    strokeWidth: 2
                    fillColor: "transparent"
                    strokeStyle: ShapePath.DashLine
                    dashPattern: [3, 2]
                    startX: 1
                    startY: 6
                    PathLine {
                        x: 25
                        y: 6
                    }
                }
            }
            Text {
                text: qsTr("Coach")
                font.pixelSize: 12
                color: AppColors.text70
            }
        }
    }

    // The drawing and the words under it, on one time axis.
    Item {
        id: chart
        Layout.fillWidth: true
        Layout.preferredHeight: plot.height + wordRows.height
        visible: view.learnerRuns.length > 0 || view.coachRuns.length > 0 || view.words.length > 0
        Accessible.role: Accessible.Graphic
        Accessible.name: view.picture.summary || ""

        Rectangle {
            id: plot
            width: parent.width
            height: 120
            radius: 10
            color: AppColors.withAlpha(AppColors.ink, AppColors.isDark ? 0.05 : 0.03)
            border.width: 1
            border.color: AppColors.hairline

            // Where each word starts.
            Repeater {
                model: view.words
                Rectangle {
                    required property var modelData
                    x: modelData.x * plot.width
                    width: 1
                    height: plot.height
                    color: AppColors.hairline
                }
            }

            Repeater {
                model: view.pauses
                Rectangle {
                    id: gap
                    required property var modelData
                    x: modelData.x * plot.width
                    width: Math.max(6, modelData.width * plot.width)
                    height: plot.height
                    color: AppColors.withAlpha(modelData.inPhrase ? AppColors.low : AppColors.text38, 0.16)
                    Text {
                        anchors.top: parent.top
                        anchors.topMargin: 3
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: gap.modelData.label
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        color: gap.modelData.inPhrase ? AppColors.bandInk(0) : AppColors.text54
                    }
                }
            }

            Shape {
                anchors.fill: parent
                anchors.margins: 8
                ShapePath {
                    strokeColor: view.learnerInk
                    strokeWidth: 3
                    fillColor: "transparent"
                    joinStyle: ShapePath.RoundJoin
                    capStyle: ShapePath.RoundCap
                    scale: Qt.size(plot.width - 16, plot.height - 16)
                    PathMultiline {
                        paths: view.learnerRuns
                    }
                }
                // Over the learner's line: where the two meet, the dashes still show.
                ShapePath {
                    strokeColor: view.coachInk
                    strokeWidth: 2
                    fillColor: "transparent"
                    strokeStyle: ShapePath.DashLine
                    dashPattern: [3, 2]
                    joinStyle: ShapePath.RoundJoin
                    scale: Qt.size(plot.width - 16, plot.height - 16)
                    PathMultiline {
                        paths: view.coachRuns
                    }
                }
            }
        }

        // Words in two staggered rows so that short neighbours do not collide.
        Item {
            id: wordRows
            anchors.top: plot.bottom
            width: parent.width
            height: 50

            Repeater {
                model: view.words
                Item {
                    id: word
                    required property var modelData
                    required property int index
                    readonly property real startX: modelData.x * wordRows.width
                    x: 0
                    width: wordRows.width
                    height: wordRows.height

                    Rectangle {
                        visible: word.modelData.stressAt >= 0
                        x: word.modelData.stressAt * wordRows.width - 3
                        y: 3
                        width: 6
                        height: 6
                        radius: 3
                        color: view.learnerInk
                    }
                    Rectangle {
                        visible: word.modelData.slipAt >= 0
                        x: word.modelData.slipAt * wordRows.width - 4
                        y: 2
                        width: 8
                        height: 8
                        radius: 4
                        color: "transparent"
                        border.width: 2
                        border.color: AppColors.bandInk(0)
                    }
                    Text {
                        x: Math.max(0, Math.min(word.startX, wordRows.width - implicitWidth))
                        y: 12 + (word.index % 2) * 18
                        text: word.modelData.text
                        font.pixelSize: 12
                        font.weight: word.modelData.stressed ? Font.Bold : Font.Normal
                        font.underline: word.modelData.slip
                        color: word.modelData.slip ? AppColors.bandInk(0) : AppColors.ink
                        Accessible.role: Accessible.StaticText
                        Accessible.name: word.modelData.name
                    }
                }
            }
        }
    }

    AppText {
        Layout.fillWidth: true
        visible: !view.judged && text.length > 0
        text: view.picture.reason || ""
        wrapMode: Text.WordWrap
        color: AppColors.text70
    }

    Repeater {
        model: view.verdicts
        RowLayout {
            id: verdict
            required property var modelData
            Layout.fillWidth: true
            spacing: 8
            Icon {
                Layout.alignment: Qt.AlignTop
                name: verdict.modelData.good ? "check_circle" : "error_outline"
                size: 18
                color: verdict.modelData.good ? AppColors.bandInk(100) : AppColors.bandInk(50)
            }
            AppText {
                Layout.fillWidth: true
                text: verdict.modelData.text
                font.pixelSize: 14
                wrapMode: Text.WordWrap
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        visible: (view.picture.tip || "").length > 0
        spacing: 8
        Icon {
            Layout.alignment: Qt.AlignTop
            name: "lightbulb"
            size: 18
            color: AppColors.text70
        }
        AppText {
            Layout.fillWidth: true
            text: view.picture.tip || ""
            font.pixelSize: 14
            font.italic: true
            wrapMode: Text.WordWrap
        }
    }

    OutlinedButton {
        visible: view.melody !== null && view.coachRuns.length > 0 && view.target.length > 0
        pill: true
        readonly property bool mine: view.melody !== null && view.melody.text === view.target
        iconName: mine && view.melody.state === CoachMelody.Playing ? "stop" : "music_note"
        text: mine ? view.melody.label : view.melody ? view.melody.idleLabel : ""
        onClicked: view.melody.toggle(view.target)
        Accessible.onPressAction: view.melody.toggle(view.target)
    }
}
