import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorin

// The learner's profile and preferences.
AiBackground {
    id: page

    required property string userId
    property Navigator navigator: null

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Settings")

    SettingsState {
        id: settingsState
        userId: page.userId
        shown: page.visible
        navigator: page.navigator
        onPasswordsRequested: passwordDialog.ask()
        onRecoveryPasswordRequested: recoveryDialog.ask()
        onRecoveryCodeIssued: code => codeDialog.show(code)
        onResetRequested: resetDialog.ask()
        onDeleteRequested: deleteDialog.ask()
        onAccountDeleted: deleteDialog.close()
    }

    Component.onCompleted: {
        settingsState.load();
        if (page.visible)
            settingsState.startMeter();
    }
    Component.onDestruction: settingsState.close()
    // The level meter listens only while the page is on screen.
    onVisibleChanged: visible ? settingsState.startMeter() : settingsState.stopMeter()

    PageHeader {
        id: header
        x: 12
        y: 8
        width: parent.width - 24
        title: qsTr("Settings")
        icon: "settings"
        showBack: false
    }

    BusyIndicator {
        anchors.centerIn: parent
        running: visible
        visible: settingsState.loading
    }

    Flickable {
        id: scroller
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: !settingsState.loading
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(560, scroller.width - 32)
            x: (scroller.width - width) / 2
            y: 8
            spacing: 14

            // The profile did not load: no empty name, level or goal that
            // would pass for the learner's own.
            GlassCard {
                objectName: "profileNotLoaded"
                Layout.fillWidth: true
                visible: settingsState.loadFailed
                accessibleName: qsTr("Profile not loaded")
                contentItem: ColumnLayout {
                    spacing: 12
                    SettingsHeading {
                        text: qsTr("Profile")
                    }
                    SettingsNote {
                        text: qsTr("Your name, level and daily goal could not be loaded, so they are not shown. Check your connection and try again.")
                    }
                    FilledButton {
                        iconName: "refresh"
                        text: qsTr("Try again")
                        Accessible.name: text
                        Accessible.onPressAction: settingsState.load()
                        onClicked: settingsState.load()
                    }
                }
            }

            // Profile
            ProfileCard {
                settings: settingsState
            }

            // Daily goal
            DailyGoalCard {
                settings: settingsState
            }

            // Microphone
            MicrophoneCard {
                settings: settingsState
            }

            // Coach voice
            CoachVoiceCard {
                settings: settingsState
            }

            // Appearance
            AppearanceCard {
                settings: settingsState
            }

            // AI engine
            EngineCard {
                settings: settingsState
            }

            // Server
            ServerCard {
                settings: settingsState
            }

            // Your data
            DataCard {
                settings: settingsState
            }

            FilledButton {
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                enabled: !settingsState.saving
                text: qsTr("Save")
                Accessible.name: settingsState.saving ? qsTr("Saving…") : text
                Accessible.onPressAction: settingsState.save()
                onClicked: settingsState.save()
                BusyIndicator {
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24
                    height: 24
                    running: settingsState.saving
                    visible: settingsState.saving
                }
            }
            OutlinedButton {
                Layout.fillWidth: true
                iconName: "logout"
                text: qsTr("Sign out / start over")
                onClicked: settingsState.reset()
                Accessible.onPressAction: settingsState.reset()
            }
        }
    }

    AppDialog {
        id: passwordDialog

        property bool chosen: false

        function ask() {
            chosen = false;
            currentField.text = "";
            newField.text = "";
            open();
            currentField.forceActiveFocus();
        }

        width: Math.min(420, page.width - 32)
        title: qsTr("Change password")
        onClosed: settingsState.answerPasswords(chosen, currentField.text, newField.text)

        ColumnLayout {
            width: parent.width
            spacing: 12
            FormField {
                id: currentField
                Layout.fillWidth: true
                placeholderText: qsTr("Current password")
                echoMode: TextInput.Password
                passwordCharacter: "•"
                onAccepted: newField.forceActiveFocus()
            }
            FormField {
                id: newField
                Layout.fillWidth: true
                placeholderText: qsTr("New password (6+ characters)")
                echoMode: TextInput.Password
                passwordCharacter: "•"
                onAccepted: {
                    passwordDialog.chosen = true;
                    passwordDialog.close();
                }
            }
        }

        footer: DialogFooter {
            confirmText: qsTr("Change")
            onCancelled: passwordDialog.close()
            onConfirmed: {
                passwordDialog.chosen = true;
                passwordDialog.close();
            }
        }
    }

    AppDialog {
        id: recoveryDialog

        property bool chosen: false

        function ask() {
            chosen = false;
            recoveryField.text = "";
            open();
            recoveryField.forceActiveFocus();
        }

        width: Math.min(420, page.width - 32)
        title: qsTr("Get recovery code")
        onClosed: settingsState.answerRecoveryPassword(chosen, recoveryField.text)

        ColumnLayout {
            width: parent.width
            spacing: 12
            Label {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: qsTr("The recovery code is the only way back into your account if you forget your password. Confirm your password to get one.")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            FormField {
                id: recoveryField
                Layout.fillWidth: true
                placeholderText: qsTr("Your password")
                echoMode: TextInput.Password
                passwordCharacter: "•"
                onAccepted: {
                    recoveryDialog.chosen = true;
                    recoveryDialog.close();
                }
            }
        }

        footer: DialogFooter {
            confirmText: qsTr("Show code")
            onCancelled: recoveryDialog.close()
            onConfirmed: {
                recoveryDialog.chosen = true;
                recoveryDialog.close();
            }
        }
    }

    RecoveryCodeDialog {
        id: codeDialog
        text: qsTr("Write it down or copy it somewhere safe. Any older code stops working.")
        onCopyRequested: code => settingsState.copyCode(code)
    }

    AppDialog {
        id: resetDialog

        property bool chosen: false

        function ask() {
            chosen = false;
            open();
        }

        width: Math.min(420, page.width - 32)
        title: qsTr("Start over?")
        onClosed: settingsState.answerReset(chosen)

        Label {
            width: parent.width
            wrapMode: Text.WordWrap
            text: qsTr("This signs you out on this device. Your practice history stays in the database.")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        footer: DialogFooter {
            confirmText: qsTr("Sign out")
            onCancelled: resetDialog.close()
            onConfirmed: {
                resetDialog.chosen = true;
                resetDialog.close();
            }
        }
    }

    AppDialog {
        id: deleteDialog
        objectName: "deleteDialog"

        function ask() {
            deleteField.text = "";
            open();
            deleteField.forceActiveFocus();
        }

        width: Math.min(420, page.width - 32)
        title: qsTr("Delete your account?")

        ColumnLayout {
            width: parent.width
            spacing: 12
            Label {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: qsTr("Everything you practiced goes for good: your attempts, word bank, level checks and what this computer keeps for you. Export your data first if you want to keep it. Type your password to confirm.")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            FormField {
                id: deleteField
                objectName: "deletePassword"
                Layout.fillWidth: true
                placeholderText: qsTr("Your password")
                echoMode: TextInput.Password
                passwordCharacter: "•"
                enabled: !settingsState.deleting
                onAccepted: settingsState.deleteAccount(text)
            }
            AppText {
                Layout.fillWidth: true
                visible: settingsState.deleteError.length > 0
                wrapMode: Text.WordWrap
                text: settingsState.deleteError
                font.pixelSize: 13
                color: AppColors.bandInk(0)
            }
        }

        footer: DialogFooter {
            confirmText: settingsState.deleting ? qsTr("Deleting…") : qsTr("Delete for good")
            confirmEnabled: !settingsState.deleting
            confirmDestructive: true
            onCancelled: deleteDialog.close()
            onConfirmed: settingsState.deleteAccount(deleteField.text)
        }
    }
}
