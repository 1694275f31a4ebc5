import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// The classic grammar mistakes; a card opens a drill on one of them.
AiBackground {
    id: page

    required property string userId
    property Navigator navigator: null

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Grammar Traps")
    focus: true

    TrapsState {
        id: traps
        userId: page.userId
        navigator: page.navigator
    }

    Component.onCompleted: traps.load()
    StackView.onActivated: page.forceActiveFocus()
    Keys.onEscapePressed: if (page.navigator && !traps.building) page.navigator.pop()

    PageHeader {
        id: header
        x: 12
        y: 8
        width: parent.width - 24
        title: qsTr("Grammar Traps")
        icon: "spellcheck"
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
            visible: traps.loading
        }

        ErrorView {
            anchors.centerIn: parent
            visible: !traps.loading && traps.errorText.length > 0
            text: traps.errorText
            onRetry: traps.load()
        }

        Flickable {
            id: scroller
            anchors.fill: parent
            visible: !traps.loading && traps.errorText.length === 0
            contentWidth: width
            contentHeight: column.implicitHeight + 40
            clip: true
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: column
                width: Math.min(620, scroller.width - 32)
                x: (scroller.width - width) / 2
                y: 12
                spacing: 12

                AppText {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 4
                    wrapMode: Text.WordWrap
                    text: qsTr("The classic mistakes — pick yours, say the correct form until it's automatic.")
                    color: AppColors.text70
                }

                EmptyState {
                    Layout.fillWidth: true
                    Layout.topMargin: 24
                    visible: traps.traps.length === 0
                    icon: "spellcheck"
                    text: qsTr("No grammar traps are ready yet. Try again in a moment, or practice sentences from Home meanwhile.")
                    actionText: qsTr("Try again")
                    actionIcon: "refresh"
                    onActed: traps.load()
                }

                Repeater {
                    model: traps.traps

                    TrapCard {
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        trap: modelData
                        onTapped: traps.drill(index)
                    }
                }
            }
        }
    }

    ThinkingDialog {
        shown: traps.building
        message: qsTr("Building your drill…")
    }
}
