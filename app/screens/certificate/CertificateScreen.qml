import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// A small certificate of the learner's progress on a fixed dark card, and
// "Share", which sends a picture of the card.
AiBackground {
    id: page

    property Navigator navigator: null
    required property string userName
    required property string level
    required property int totalAttempts
    required property int streakDays
    required property real avgScore
    property var benchmark: undefined

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Share your progress")
    focus: true

    // One stat row of the card: a lavender icon and a line of white text.
    component StatRow: RowLayout {
        id: row
        required property var modelData
        spacing: 10
        Icon {
            name: row.modelData.icon
            size: 17
            color: "#B9A6F8"
        }
        AppText {
            Layout.fillWidth: true
            text: row.modelData.text
            wrapMode: Text.WordWrap
            font.pixelSize: 14
            color: "white"
        }
    }

    CertificateState {
        id: certificate
        userName: page.userName
        level: page.level
        totalAttempts: page.totalAttempts
        streakDays: page.streakDays
        avgScore: page.avgScore
        benchmark: page.benchmark
        card: card
    }

    StackView.onActivated: page.forceActiveFocus()
    Keys.onEscapePressed: if (page.navigator) page.navigator.pop()

    PageHeader {
        id: header
        x: 12
        y: 8
        width: parent.width - 24
        title: qsTr("Share your progress")
        icon: "share"
        onBack: if (page.navigator) page.navigator.pop()
    }

    Flickable {
        id: scroller
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: Math.max(height, body.implicitHeight + 48)
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body
            x: (scroller.width - width) / 2
            y: Math.max(24, (scroller.height - implicitHeight) / 2)
            spacing: 24

            // The same look in light and dark mode.
            Rectangle {
                id: card
                objectName: "certificateCard"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 340
                implicitHeight: cardColumn.implicitHeight + 56
                radius: 28
                color: "#1C1926"
                // A lavender edge sets the card off a dark page as well.
                border.width: 2
                border.color: Qt.rgba(0.725, 0.651, 0.973, 0.55)
                Accessible.role: Accessible.Grouping
                Accessible.name: qsTr("Certificate")

                ColumnLayout {
                    id: cardColumn
                    x: 28
                    y: 28
                    width: parent.width - 56
                    spacing: 0

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        IconBadge {
                            icon: "graphic_eq"
                            size: 36
                        }
                        AppText {
                            Layout.fillWidth: true
                            text: "Velorin"
                            font.pixelSize: 18
                            font.weight: Font.ExtraBold
                            color: "white"
                        }
                        AppText {
                            text: certificate.dateText
                            font.pixelSize: 12
                            color: Qt.rgba(1, 1, 1, 0.54)
                        }
                    }
                    AppText {
                        Layout.topMargin: 24
                        Layout.fillWidth: true
                        text: page.userName
                        wrapMode: Text.WordWrap
                        font.pixelSize: 24
                        font.weight: Font.ExtraBold
                        color: "white"
                    }
                    Rectangle {
                        Layout.topMargin: 4
                        implicitWidth: levelLabel.implicitWidth + 20
                        implicitHeight: levelLabel.implicitHeight + 8
                        radius: 10
                        color: "#B9A6F8"
                        AppText {
                            id: levelLabel
                            anchors.centerIn: parent
                            text: certificate.levelText
                            font.pixelSize: 13
                            font.weight: Font.ExtraBold
                            color: "#221643"
                        }
                    }
                    ColumnLayout {
                        Layout.topMargin: 24
                        Layout.fillWidth: true
                        spacing: 10
                        Repeater {
                            model: certificate.statRows
                            StatRow {
                                Layout.fillWidth: true
                            }
                        }
                    }
                    AppText {
                        Layout.topMargin: 20
                        Layout.fillWidth: true
                        text: qsTr("Learning to speak English with confidence — powered by local AI.")
                        wrapMode: Text.WordWrap
                        font.pixelSize: 11
                        lineHeight: 1.4
                        color: Qt.rgba(1, 1, 1, 0.38)
                    }
                }
            }

            FilledButton {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Share")
                iconName: "share"
                busy: certificate.sharing
                Accessible.name: text
                Accessible.onPressAction: certificate.share()
                onClicked: certificate.share()
            }
        }
    }
}
