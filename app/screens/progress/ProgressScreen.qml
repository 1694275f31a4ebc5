import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// The learner's statistics: headline numbers, the level check's history,
// charts, comebacks, the coach's weekly report and weakness analysis, the
// averages per topic and the recent sentences.
AiBackground {
    id: page

    required property string userId
    property Navigator navigator: null
    // The entrance plays once, on the first content render.
    property bool entered: false

    // A list here is empty until there is practice: the shell shows the topics.
    signal practiceRequested

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("My Progress")

    // One level-check score, with an arrow from the one before.
    component HistoryChip: Row {
        id: chip
        required property string modelData
        required property int index
        property color ink
        spacing: 6
        Icon {
            visible: chip.index > 0
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow_forward"
            size: 16
            color: chip.ink
        }
        Rectangle {
            width: chipText.implicitWidth + 20
            height: 28
            radius: 14
            color: AppColors.withAlpha(chip.ink, 0.12)
            AppText {
                id: chipText
                anchors.centerIn: parent
                text: chip.modelData
                font.pixelSize: 13
                font.weight: Font.Bold
                color: chip.ink
            }
        }
    }

    // One comeback in a light box: the sentence, then and now.
    component ComebackBox: Rectangle {
        id: box
        required property var modelData
        property color ink
        implicitHeight: lines.implicitHeight + 20
        radius: 12
        color: AppColors.withAlpha("white", 0.45)
        ColumnLayout {
            id: lines
            x: 12
            y: 10
            width: parent.width - 24
            spacing: 3
            AppText {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: box.modelData.sentence
                font.pixelSize: 14
                font.weight: Font.Bold
                color: box.ink
            }
            AppText {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: box.modelData.then
                font.pixelSize: 13
                color: box.ink
            }
            AppText {
                Layout.fillWidth: true
                text: box.modelData.now
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: box.ink
            }
        }
    }

    ProgressState {
        id: progress
        userId: page.userId
        navigator: page.navigator
    }

    PageHeader {
        id: header
        x: 12
        y: 8
        width: parent.width - 24
        title: qsTr("My Progress")
        icon: "insights"
        showBack: false
    }

    Item {
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        ErrorView {
            anchors.centerIn: parent
            visible: progress.phase === ProgressState.Error
            text: progress.error
            buttonText: qsTr("Try again")
            onRetry: progress.load()
        }

        BusyIndicator {
            anchors.centerIn: parent
            running: visible
            visible: progress.phase === ProgressState.Loading
        }

        Flickable {
            id: list
            objectName: "progressList"
            anchors.fill: parent
            visible: progress.phase === ProgressState.Content
            contentWidth: width
            contentHeight: content.height + 40
            clip: true
            ScrollBar.vertical: ScrollBar {}

            onVisibleChanged: if (visible && !page.entered) page.entered = true

            ColumnLayout {
                id: content
                width: Math.min(900, list.width - 40)
                x: (list.width - width) / 2
                y: 20
                spacing: 16

                // 1. Headline numbers
                Entrance {
                    order: 0
                    play: page.entered
                    Layout.fillWidth: true
                    implicitHeight: stats.implicitHeight

                    RowLayout {
                        id: stats
                        width: parent.width
                        spacing: 12
                        Repeater {
                            model: progress.stats
                            BigStat {
                                required property var modelData
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                Layout.preferredWidth: 1
                                tint: modelData.tint
                                icon: modelData.icon
                                value: modelData.value
                                label: modelData.label
                                note: modelData.note
                            }
                        }
                    }
                }

                // 2. Share
                Entrance {
                    order: 1
                    play: page.entered
                    Layout.fillWidth: true
                    implicitHeight: share.implicitHeight

                    OutlinedButton {
                        id: share
                        anchors.right: parent.right
                        text: qsTr("Share my progress")
                        iconName: "share"
                        Accessible.onPressAction: progress.openCertificate()
                        onClicked: progress.openCertificate()
                    }
                }

                // 3. Level check
                Entrance {
                    order: 2
                    play: page.entered
                    Layout.fillWidth: true
                    implicitHeight: levelCard.implicitHeight

                    GlassCard {
                        id: levelCard
                        readonly property color ink: AppColors.tintInk(5)
                        width: parent.width
                        tint: AppColors.tintFill(5)
                        accessibleName: qsTr("Level Check")

                        contentItem: ColumnLayout {
                            spacing: 10
                            RowLayout {
                                spacing: 8
                                Icon {
                                    name: "fact_check"
                                    size: 22
                                    color: levelCard.ink
                                }
                                AppText {
                                    Layout.fillWidth: true
                                    text: qsTr("Level Check")
                                    font.pixelSize: 17
                                    font.weight: Font.Bold
                                    color: levelCard.ink
                                }
                            }
                            AppText {
                                Layout.fillWidth: true
                                wrapMode: Text.WordWrap
                                font.pixelSize: 14
                                color: levelCard.ink
                                text: progress.historyChips.length === 0 ? qsTr("The same fixed sentences every time — your score history is real, comparable proof of progress. Set your baseline!") : qsTr("Same sentences every check — this trend is proof:")
                            }
                            Flow {
                                Layout.fillWidth: true
                                visible: progress.historyChips.length > 0
                                spacing: 6
                                Repeater {
                                    model: progress.historyChips
                                    HistoryChip {
                                        ink: levelCard.ink
                                    }
                                }
                            }
                            FilledButton {
                                text: progress.historyChips.length === 0 ? qsTr("Set my baseline") : qsTr("Take the check")
                                iconName: "play_arrow"
                                Accessible.name: text
                                Accessible.onPressAction: progress.openLevelCheck()
                                onClicked: progress.openLevelCheck()
                            }
                        }
                    }
                }

                // 4. Accuracy trend
                Entrance {
                    objectName: "trendSection"
                    order: 3
                    play: page.entered
                    visible: progress.accuracyBars.length > 0
                    Layout.fillWidth: true
                    implicitHeight: trendCard.implicitHeight

                    ChartCard {
                        id: trendCard
                        width: parent.width
                        title: qsTr("Accuracy — last 30 days")
                        legend: progress.accuracyLegend
                        BarChart {
                            objectName: "accuracyChart"
                            width: parent.width
                            bars: progress.accuracyBars
                            ticks: progress.accuracyTicks
                            animate: true
                        }
                    }
                }

                // 5. Speaking speed
                Entrance {
                    order: 4
                    play: page.entered
                    visible: progress.speedBars.length > 0
                    Layout.fillWidth: true
                    implicitHeight: speedCard.implicitHeight

                    ChartCard {
                        id: speedCard
                        width: parent.width
                        title: qsTr("Speaking speed — last 30 days (words per minute)")
                        caption: qsTr("Natural conversational pace is 110–170 wpm.")
                        legend: progress.speedLegend
                        BarChart {
                            objectName: "speedChart"
                            width: parent.width
                            bars: progress.speedBars
                            ticks: progress.speedTicks
                            bandLow: progress.paceLow
                            bandHigh: progress.paceHigh
                            bandColor: progress.speedLegend.length > 2 ? progress.speedLegend[2].color : "transparent"
                        }
                    }
                }

                // How questions were said: this week against last.
                Entrance {
                    objectName: "risingSection"
                    readonly property var figure: progress.risingQuestions
                    order: 4
                    play: page.entered
                    visible: figure.shown === true
                    Layout.fillWidth: true
                    implicitHeight: risingCard.implicitHeight

                    RisingQuestions {
                        id: risingCard
                        width: parent.width
                        figure: parent.figure
                    }
                }

                // 6. Comebacks
                Entrance {
                    order: 5
                    play: page.entered
                    Layout.fillWidth: true
                    implicitHeight: comebackCard.implicitHeight

                    GlassCard {
                        id: comebackCard
                        readonly property color ink: AppColors.tintInk(2)
                        width: parent.width
                        tint: AppColors.tintFill(2)
                        accessibleName: qsTr("Your comebacks")

                        contentItem: ColumnLayout {
                            spacing: 10
                            RowLayout {
                                spacing: 8
                                Icon {
                                    name: "trending_up"
                                    size: 22
                                    color: comebackCard.ink
                                }
                                AppText {
                                    Layout.fillWidth: true
                                    text: qsTr("Your comebacks")
                                    font.pixelSize: 17
                                    font.weight: Font.Bold
                                    color: comebackCard.ink
                                }
                            }
                            AppText {
                                Layout.fillWidth: true
                                wrapMode: Text.WordWrap
                                text: progress.comebacks.length > 0 ? qsTr("Sentences you once struggled with — now mastered:") : qsTr("No comebacks yet. When a sentence you once struggled with scores 85% or more, it shows up here.")
                                font.pixelSize: 14
                                color: comebackCard.ink
                            }
                            FilledButton {
                                visible: progress.comebacks.length === 0
                                text: qsTr("Practice a topic")
                                iconName: "play_arrow"
                                Accessible.name: text
                                Accessible.onPressAction: page.practiceRequested()
                                onClicked: page.practiceRequested()
                            }
                            Repeater {
                                model: progress.comebacks
                                ComebackBox {
                                    Layout.fillWidth: true
                                    ink: comebackCard.ink
                                }
                            }
                        }
                    }
                }

                // 7. Heatmap
                Entrance {
                    objectName: "heatSection"
                    order: 6
                    play: page.entered
                    visible: progress.heatCells.length > 0
                    Layout.fillWidth: true
                    implicitHeight: heatCard.implicitHeight

                    ChartCard {
                        id: heatCard
                        width: parent.width
                        title: qsTr("Practice heatmap — last 12 weeks")
                        Heatmap {
                            objectName: "heatmap"
                            width: parent.width
                            cells: progress.heatCells
                            columns: progress.heatColumns
                            cell: progress.heatCellSize(gridWidth)
                            rowLabels: progress.heatRowLabels
                            monthLabels: progress.heatMonthLabels
                            levels: progress.heatScale
                        }
                    }
                }

                // 8. Weekly report
                Entrance {
                    objectName: "reportSection"
                    order: 7
                    play: page.entered
                    Layout.fillWidth: true
                    implicitHeight: reportCard.implicitHeight

                    WeeklyReportCard {
                        id: reportCard
                        width: parent.width
                        progressState: progress
                    }
                }

                // 9. Weakness radar
                Entrance {
                    order: 8
                    play: page.entered
                    Layout.fillWidth: true
                    implicitHeight: radarCard.implicitHeight

                    WeaknessRadarCard {
                        id: radarCard
                        width: parent.width
                        progressState: progress
                    }
                }

                // 10. By topic
                Entrance {
                    objectName: "topicsSection"
                    order: 9
                    play: page.entered
                    Layout.fillWidth: true
                    implicitHeight: topics.implicitHeight

                    ColumnLayout {
                        id: topics
                        width: parent.width
                        spacing: 10
                        AppText {
                            Layout.topMargin: 6
                            text: qsTr("By topic")
                            font.pixelSize: 20
                            font.weight: Font.Bold
                            Accessible.role: Accessible.Heading
                        }
                        EmptyState {
                            Layout.fillWidth: true
                            Layout.topMargin: 8
                            visible: progress.perTopic.length === 0
                            icon: "topic"
                            text: qsTr("No practice yet — pick a topic and start speaking!")
                            actionText: qsTr("Pick a topic")
                            actionIcon: "play_arrow"
                            onActed: page.practiceRequested()
                        }
                        Repeater {
                            model: progress.perTopic
                            GlassCard {
                                required property var modelData
                                Layout.fillWidth: true
                                padding: 16
                                accessibleName: modelData.title + ": " + modelData.value
                                contentItem: RowLayout {
                                    spacing: 14
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 8
                                        Text {
                                            Layout.fillWidth: true
                                            text: modelData.title
                                            elide: Text.ElideRight
                                            font.pixelSize: 15
                                            font.weight: Font.DemiBold
                                            color: AppColors.ink
                                        }
                                        Rectangle {
                                            Layout.fillWidth: true
                                            height: 6
                                            radius: 3
                                            color: AppColors.withAlpha(AppColors.ink, AppColors.isDark ? 0.07 : 0.08)
                                            Rectangle {
                                                width: parent.width * modelData.fraction
                                                height: parent.height
                                                radius: 3
                                                color: AppColors.brandViolet
                                            }
                                        }
                                    }
                                    Text {
                                        // As wide as "100%" always: every bar's track ends
                                        // at the same place.
                                        Layout.preferredWidth: 48
                                        horizontalAlignment: Text.AlignRight
                                        text: modelData.value
                                        font.pixelSize: 16
                                        font.weight: Font.Bold
                                        color: AppColors.ink
                                    }
                                }
                            }
                        }
                    }
                }

                // 11. Recent sentences
                Entrance {
                    order: 10
                    play: page.entered
                    Layout.fillWidth: true
                    implicitHeight: recent.implicitHeight

                    ColumnLayout {
                        id: recent
                        width: parent.width
                        spacing: 10
                        AppText {
                            Layout.topMargin: 6
                            text: qsTr("Recent sentences")
                            font.pixelSize: 20
                            font.weight: Font.Bold
                            Accessible.role: Accessible.Heading
                        }
                        EmptyState {
                            Layout.fillWidth: true
                            Layout.topMargin: 8
                            visible: progress.recent.length === 0
                            icon: "record_voice_over"
                            text: qsTr("Your latest spoken sentences and their scores will be listed here.")
                            actionText: qsTr("Start speaking")
                            actionIcon: "mic"
                            onActed: page.practiceRequested()
                        }
                        Repeater {
                            model: progress.recent
                            GlassCard {
                                required property var modelData
                                Layout.fillWidth: true
                                padding: 16
                                accessibleName: modelData.sentence + ", " + modelData.score + (modelData.feedback.length > 0 ? ". " + modelData.feedback : "")
                                contentItem: ColumnLayout {
                                    spacing: 4
                                    RowLayout {
                                        spacing: 12
                                        Text {
                                            Layout.fillWidth: true
                                            text: modelData.sentence
                                            wrapMode: Text.WordWrap
                                            font.pixelSize: 15
                                            font.weight: Font.DemiBold
                                            color: AppColors.ink
                                        }
                                        Text {
                                            text: modelData.score
                                            font.pixelSize: 16
                                            font.weight: Font.Bold
                                            color: AppColors.isDark ? modelData.color : AppColors.bandInk(modelData.good ? 100 : 70)
                                        }
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        visible: modelData.feedback.length > 0
                                        text: modelData.feedback
                                        wrapMode: Text.WordWrap
                                        font.pixelSize: 13
                                        color: AppColors.text54
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
