import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// The signed-in frame: a sidebar on wide windows, a bottom bar on narrow ones.
// Pages that panes open go onto the shell's own stack: inside the content area
// when wide, over the whole window when narrow.
AiBackground {
    id: root

    required property string userId
    required property string userName
    readonly property bool wide: width > shell.wideThreshold
    readonly property MainShellState shellState: shell

    objectName: "mainShell"
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Velorin")

    MainShellState {
        id: shell
        userId: root.userId
        userName: root.userName
        onLogoutQuestionAsked: logoutDialog.ask()
    }

    Rectangle {
        id: sidebar
        visible: root.wide
        width: 232
        height: parent.height
        color: AppColors.navBackground
        Accessible.role: Accessible.PageTabList
        Accessible.name: qsTr("Sections")

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            anchors.topMargin: 22
            spacing: 4

            RowLayout {
                spacing: 12
                Layout.bottomMargin: 22
                Layout.leftMargin: 4

                IconBadge {
                    icon: "graphic_eq"
                    size: 34
                }

                Text {
                    text: "Velorin"
                    font.pixelSize: 20
                    font.weight: Font.ExtraBold
                    color: AppColors.ink
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }

            Repeater {
                model: shell.sidebarLabels

                NavTile {
                    id: navTile

                    required property int index
                    required property string modelData

                    Layout.fillWidth: true
                    iconName: shell.icons[navTile.index]
                    label: navTile.modelData
                    selected: shell.selectedIndex === navTile.index
                    onClicked: shell._select(navTile.index)
                }
            }

            Item {
                Layout.fillHeight: true
            }

            ItemDelegate {
                id: logoutTile
                Layout.fillWidth: true
                height: 46
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Log out")
                Accessible.onPressAction: shell._logout()
                onClicked: shell._logout()

                background: Rectangle {
                    radius: 14
                    color: logoutTile.down ? AppColors.withAlpha(AppColors.ink, 0.08)
                                           : (logoutTile.hovered || logoutTile.visualFocus) ? AppColors.withAlpha(AppColors.ink, 0.04)
                                           : "transparent"
                }

                contentItem: Row {
                    spacing: 14

                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "logout"
                        size: 22
                        color: AppColors.text54
                    }

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Log out")
                        font.pixelSize: 15
                        font.weight: Font.Medium
                        color: AppColors.text54
                    }
                }
            }
        }
    }

    NavigatorStack {
        id: content
        objectName: "contentStack"
        navigator: shell.contentNavigator
        x: root.wide ? sidebar.width : 0
        width: root.width - x
        height: root.height

        initialItem: Item {
            PaneSwitch {
                id: panes
                objectName: "paneSwitch"
                width: parent.width
                anchors.top: parent.top
                anchors.bottom: root.wide ? parent.bottom : bottomBar.top
                index: root.shellState.selectedIndex

                HomeScreen {
                    userId: root.userId
                    userName: root.userName
                    navigator: root.shellState.contentNavigator
                }
                LazyPane {
                    current: panes.index === 1
                    sourceComponent: ConversationScreen {
                        userId: root.userId
                    }
                }
                LazyPane {
                    current: panes.index === 2
                    sourceComponent: StoryScreen {
                        userId: root.userId
                    }
                }
                LazyPane {
                    current: panes.index === 3
                    sourceComponent: ProgressScreen {
                        userId: root.userId
                        navigator: root.shellState.contentNavigator
                        onPracticeRequested: root.shellState._select(0)
                    }
                }
                LazyPane {
                    current: panes.index === 4
                    sourceComponent: NotificationsScreen {
                        userId: root.userId
                    }
                }
                LazyPane {
                    current: panes.index === 5
                    sourceComponent: SettingsScreen {
                        userId: root.userId
                        navigator: root.shellState.contentNavigator
                    }
                }
            }

            BottomBar {
                id: bottomBar
                visible: !root.wide
                width: parent.width
                height: visible ? 68 : 0
                anchors.bottom: parent.bottom
                labels: root.shellState.bottomLabels
                icons: root.shellState.icons
                selectedIndex: root.shellState.selectedIndex
                onChosen: index => root.shellState._select(index)
            }
        }
    }

    AppDialog {
        id: logoutDialog

        property bool answered: false

        function ask() {
            answered = false;
            open();
        }

        function answer(yes) {
            if (answered)
                return;
            answered = true;
            shell.answerLogout(yes);
        }

        title: qsTr("Log out?")
        width: Math.min(400, root.width - 48)

        Label {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: parent.width
            text: qsTr("Your practice history stays safe in the database.")
            wrapMode: Text.WordWrap
        }

        footer: DialogFooter {
            confirmText: qsTr("Log out")
            onCancelled: logoutDialog.reject()
            onConfirmed: logoutDialog.accept()
        }

        onAccepted: answer(true)
        onRejected: answer(false)
        onClosed: answer(false)
    }
}
