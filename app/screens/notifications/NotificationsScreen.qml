import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// The three daily reminders, with today's numbers above them.
AiBackground {
    id: page

    required property string userId
    // Set when opened as a page from the settings (it has a Back button then).
    property Navigator navigator: null

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Notifications")

    NotificationsState {
        id: reminders
        userId: page.userId
    }

    Component.onCompleted: reminders.load()

    Shortcut {
        sequences: [StandardKey.Refresh, "Ctrl+R"]
        enabled: page.visible
        onActivated: reminders.load()
    }

    PageHeader {
        id: header
        x: 12
        y: 8
        width: parent.width - 24
        title: qsTr("Notifications")
        icon: "notifications_active"
        showBack: page.navigator !== null
        onBack: page.navigator.pop()
    }

    BusyIndicator {
        anchors.centerIn: parent
        running: visible
        visible: reminders.loading
    }

    Flickable {
        id: scroller
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: !reminders.loading
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}
        onDragEnded: if (contentY < -72) reminders.load()

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            y: -scroller.contentY - 40
            visible: scroller.contentY < -8
            text: scroller.contentY < -72 ? qsTr("Release to refresh") : qsTr("Pull to refresh")
            color: AppColors.text54
            font.pixelSize: 13
        }

        ColumnLayout {
            id: column
            width: Math.min(620, scroller.width - 32)
            x: (scroller.width - width) / 2
            y: 8
            spacing: 14

            AppText {
                Layout.fillWidth: true
                visible: reminders.errorText.length > 0
                text: reminders.errorText
                wrapMode: Text.WordWrap
                font.pixelSize: 14
                color: AppColors.text54
            }

            // Summary: only with numbers that were loaded.
            GlassCard {
                Layout.fillWidth: true
                visible: reminders.statsLoaded
                tint: AppColors.tintFill(0)
                accessibleName: reminders.goalReached ? qsTr("Goal reached today") : qsTr("Today needs a nudge")
                contentItem: ColumnLayout {
                    spacing: 10
                    RowLayout {
                        spacing: 8
                        Icon {
                            name: reminders.goalReached ? "emoji_events" : "notifications_active"
                            size: 22
                            color: AppColors.tintInk(0)
                        }
                        AppText {
                            text: reminders.goalReached ? qsTr("Goal reached today") : qsTr("Today needs a nudge")
                            font.pixelSize: 18
                            font.weight: Font.Bold
                            color: AppColors.tintInk(0)
                            Accessible.role: Accessible.Heading
                        }
                    }
                    AppText {
                        Layout.fillWidth: true
                        text: reminders.summaryLine
                        wrapMode: Text.WordWrap
                        font.pixelSize: 14
                        color: AppColors.tintInk(0)
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        height: 8
                        radius: 4
                        color: AppColors.withAlpha(AppColors.tintInk(0), 0.15)
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: qsTr("Today's goal: %1%").arg(Math.round(reminders.goalFraction * 100))
                        Rectangle {
                            width: parent.width * reminders.goalFraction
                            height: parent.height
                            radius: 4
                            color: AppColors.tintInk(0)
                        }
                    }
                }
            }

            // Reminders
            GlassCard {
                Layout.fillWidth: true
                accessibleName: qsTr("Practice schedule")
                contentItem: ColumnLayout {
                    spacing: 6
                    RowLayout {
                        spacing: 8
                        AppText {
                            text: qsTr("Practice schedule")
                            font.pixelSize: 18
                            font.weight: Font.Bold
                            Accessible.role: Accessible.Heading
                        }
                        BusyIndicator {
                            implicitWidth: 22
                            implicitHeight: 22
                            running: reminders.busy
                            visible: reminders.busy
                        }
                    }
                    Repeater {
                        model: reminders.rows
                        ReminderRow {
                            required property var modelData
                            required property int index
                            Layout.fillWidth: true
                            row: modelData
                            onToggled: on => reminders.setOn(index, on)
                            onTimeRequested: {
                                picker.reminder = index;
                                picker.subject = modelData.title;
                                picker.ask(modelData.hour, modelData.minute);
                            }
                        }
                    }
                }
            }

            // Actions
            GlassCard {
                Layout.fillWidth: true
                accessibleName: reminders.scheduledText
                contentItem: ColumnLayout {
                    spacing: 8
                    AppText {
                        text: reminders.scheduledText
                        font.pixelSize: 16
                        font.weight: Font.Bold
                    }
                    AppText {
                        Layout.fillWidth: true
                        text: qsTr("Scheduled notifications live on this device.")
                        wrapMode: Text.WordWrap
                        font.pixelSize: 13
                        color: AppColors.text54
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        OutlinedButton {
                            Layout.fillWidth: true
                            iconName: "send"
                            text: qsTr("Send test")
                            onClicked: reminders.sendTest()
                            Accessible.onPressAction: reminders.sendTest()
                        }
                        OutlinedButton {
                            Layout.fillWidth: true
                            destructive: true
                            text: qsTr("Turn off all")
                            iconName: "notifications_off"
                            Accessible.name: text
                            Accessible.onPressAction: reminders.disableAll()
                            onClicked: reminders.disableAll()
                        }
                    }
                }
            }
        }
    }

    TimePicker {
        id: picker
        property int reminder: 0
        twentyFourHour: reminders.twentyFourHour
        onPicked: (hour, minute) => reminders.pickTime(picker.reminder, hour, minute)
    }
}
