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
        id: settings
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
        settings.load();
        if (page.visible)
            settings.startMeter();
    }
    Component.onDestruction: settings.close()
    // The level meter listens only while the page is on screen.
    onVisibleChanged: visible ? settings.startMeter() : settings.stopMeter()

    component CardHeading: AppText {
        font.pixelSize: 18
        font.weight: Font.Bold
        Accessible.role: Accessible.Heading
    }
    // A line that opens another page: icon, title, subtitle and a chevron.
    component LinkRow: ItemDelegate {
        id: entry
        property string iconName
        property string title
        property string subtitle
        Accessible.role: Accessible.Button
        Accessible.name: title
        Accessible.description: subtitle
        Accessible.onPressAction: entry.clicked()
        background: Rectangle {
            radius: 12
            color: entry.down ? AppColors.withAlpha(AppColors.ink, 0.08) : entry.hovered || entry.visualFocus ? AppColors.withAlpha(AppColors.ink, 0.04) : "transparent"
        }
        contentItem: RowLayout {
            spacing: 12
            Icon {
                name: entry.iconName
                size: 22
                color: AppColors.text70
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    text: entry.title
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: AppColors.ink
                }
                Text {
                    Layout.fillWidth: true
                    text: entry.subtitle
                    wrapMode: Text.WordWrap
                    font.pixelSize: 13
                    color: AppColors.text54
                }
            }
            Icon {
                name: "chevron_right"
                size: 22
                color: AppColors.text54
            }
        }
    }
    component Note: AppText {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        color: AppColors.text54
    }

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
        visible: settings.loading
    }

    Flickable {
        id: scroller
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: !settings.loading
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
                visible: settings.loadFailed
                accessibleName: qsTr("Profile not loaded")
                contentItem: ColumnLayout {
                    spacing: 12
                    CardHeading {
                        text: qsTr("Profile")
                    }
                    Note {
                        text: qsTr("Your name, level and daily goal could not be loaded, so they are not shown. Check your connection and try again.")
                    }
                    FilledButton {
                        iconName: "refresh"
                        text: qsTr("Try again")
                        Accessible.name: text
                        Accessible.onPressAction: settings.load()
                        onClicked: settings.load()
                    }
                }
            }

            // Profile
            GlassCard {
                Layout.fillWidth: true
                visible: !settings.loadFailed
                accessibleName: qsTr("Profile")
                contentItem: ColumnLayout {
                    spacing: 12
                    CardHeading {
                        text: qsTr("Profile")
                    }
                    FormField {
                        Layout.fillWidth: true
                        placeholderText: qsTr("Your name")
                        text: settings.name
                        onTextEdited: settings.name = text
                    }
                    AppText {
                        text: qsTr("Level")
                        font.weight: Font.DemiBold
                    }
                    SegmentedControl {
                        Layout.fillWidth: true
                        accessibleName: qsTr("Level")
                        options: [{ label: qsTr("Beginner"), value: "beginner" }, { label: qsTr("Intermediate"), value: "intermediate" }, { label: qsTr("Advanced"), value: "advanced" }]
                        value: settings.level
                        onActivated: v => settings.level = v
                    }
                    Note {
                        text: qsTr("The app promotes you automatically when you average 90%+ over 30 sentences.")
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        OutlinedButton {
                            iconName: "lock"
                            text: qsTr("Change password")
                            onClicked: settings.changePassword()
                            Accessible.onPressAction: settings.changePassword()
                        }
                        OutlinedButton {
                            iconName: "key"
                            text: qsTr("Get recovery code")
                            onClicked: settings.getRecoveryCode()
                            Accessible.onPressAction: settings.getRecoveryCode()
                        }
                    }
                }
            }

            // Daily goal
            GlassCard {
                Layout.fillWidth: true
                accessibleName: qsTr("Daily goal")
                contentItem: ColumnLayout {
                    spacing: 8
                    CardHeading {
                        text: qsTr("Daily goal")
                    }
                    // The goal is the profile's: say why it is missing here.
                    Note {
                        visible: settings.loadFailed
                        text: qsTr("Your daily goal shows once your profile loads.")
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        visible: !settings.loadFailed
                        spacing: 12
                        Slider {
                            Layout.fillWidth: true
                            from: 3
                            to: 30
                            stepSize: 1
                            snapMode: Slider.SnapAlways
                            value: settings.dailyGoal
                            onMoved: settings.dailyGoal = Math.round(value)
                            Accessible.name: qsTr("Daily goal")
                        }
                        AppText {
                            text: qsTr("%1 / day").arg(settings.dailyGoal)
                            font.weight: Font.Bold
                            Layout.preferredWidth: 64
                            horizontalAlignment: Text.AlignRight
                        }
                    }
                    LinkRow {
                        Layout.fillWidth: true
                        iconName: "notifications"
                        title: qsTr("Notifications")
                        subtitle: qsTr("Daily practice, word review, and streak rescue")
                        onClicked: settings.openNotifications()
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: qsTr("Accent mix in dictation")
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                color: AppColors.ink
                            }
                            Text {
                                Layout.fillWidth: true
                                text: qsTr("Sometimes hear British or Australian voices so your ear generalizes")
                                wrapMode: Text.WordWrap
                                font.pixelSize: 13
                                color: AppColors.text54
                            }
                        }
                        AppSwitch {
                            checked: settings.accentMix
                            onToggled: settings.accentMix = checked
                            Accessible.name: qsTr("Accent mix in dictation")
                            Accessible.description: qsTr("Sometimes hear British or Australian voices so your ear generalizes")
                        }
                    }
                }
            }

            // Microphone
            GlassCard {
                objectName: "microphoneCard"
                Layout.fillWidth: true
                accessibleName: qsTr("Microphone")
                contentItem: ColumnLayout {
                    spacing: 10
                    CardHeading {
                        text: qsTr("Microphone")
                    }
                    Note {
                        text: qsTr("Choose the microphone you speak into. The bar moves when it hears you.")
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        Repeater {
                            model: settings.microphones
                            ChoiceChip {
                                required property var modelData
                                text: modelData.name
                                selected: settings.microphone === modelData.id
                                onClicked: settings.chooseMicrophone(modelData.id)
                            }
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 8
                        radius: 4
                        color: AppColors.withAlpha(AppColors.ink, 0.1)
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: qsTr("Microphone level")
                        Rectangle {
                            width: parent.width * Math.min(1, settings.micLevel)
                            height: parent.height
                            radius: parent.radius
                            color: settings.micLevel > 0.9 ? AppColors.low : AppColors.good
                            Behavior on width {
                                NumberAnimation {
                                    duration: 60
                                }
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        OutlinedButton {
                            text: qsTr("Test microphone")
                            iconName: "mic"
                            enabled: settings.micTest === SettingsState.MicIdle
                            onClicked: settings.testMicrophone()
                        }
                        AppText {
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            font.pixelSize: 13
                            color: AppColors.text54
                            text: settings.micTest === SettingsState.MicRecording ? qsTr("Recording for 3 seconds — say something…") : settings.micTest === SettingsState.MicPlaying ? qsTr("Playing back what you said…") : ""
                            visible: text.length > 0
                        }
                    }
                }
            }

            // Coach voice
            GlassCard {
                Layout.fillWidth: true
                accessibleName: qsTr("Coach voice")
                contentItem: ColumnLayout {
                    spacing: 10
                    CardHeading {
                        text: qsTr("Coach voice")
                    }
                    Note {
                        text: qsTr("Click a voice to preview it. These are the voices of this computer's speech service (speech-dispatcher); voices installed for it through your system's software manager show up here after a restart.")
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        ChoiceChip {
                            text: qsTr("Automatic (best installed)")
                            selected: settings.chosenVoice.length === 0
                            onClicked: settings.previewVoice("")
                        }
                        Repeater {
                            model: settings.voices
                            ChoiceChip {
                                required property string modelData
                                text: modelData
                                selected: settings.chosenVoice === modelData
                                onClicked: settings.previewVoice(modelData)
                            }
                        }
                    }
                }
            }

            // Appearance
            GlassCard {
                Layout.fillWidth: true
                accessibleName: qsTr("Appearance")
                contentItem: ColumnLayout {
                    spacing: 10
                    CardHeading {
                        text: qsTr("Appearance")
                    }
                    SegmentedControl {
                        Layout.fillWidth: true
                        accessibleName: qsTr("Appearance")
                        options: [{ label: qsTr("Auto"), value: ThemeController.System, icon: "brightness_auto" }, { label: qsTr("Light"), value: ThemeController.Light, icon: "light_mode" }, { label: qsTr("Dark"), value: ThemeController.Dark, icon: "dark_mode" }]
                        value: ThemeController.mode
                        onActivated: v => settings.setTheme(v)
                    }
                }
            }

            // AI engine
            GlassCard {
                Layout.fillWidth: true
                accessibleName: qsTr("AI engine")
                contentItem: ColumnLayout {
                    spacing: 10
                    CardHeading {
                        text: qsTr("AI engine")
                    }
                    Note {
                        text: qsTr("Server: best quality coaching from the big AI on your computer. On-device: practice anywhere, even offline — simpler coaching, and sessions are not saved to your progress.")
                    }
                    SegmentedControl {
                        Layout.fillWidth: true
                        accessibleName: qsTr("AI engine")
                        options: [{ label: qsTr("Server"), value: "server", icon: "dns" }, { label: qsTr("On-device"), value: "device", icon: "smartphone" }]
                        value: settings.engine
                        onActivated: v => settings.chooseEngine(v)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: settings.downloading
                        spacing: 6
                        Rectangle {
                            Layout.fillWidth: true
                            height: 8
                            radius: 4
                            color: AppColors.ringTrack
                            Rectangle {
                                width: parent.width * Math.max(0, Math.min(1, settings.downloadPercent / 100))
                                height: parent.height
                                radius: 4
                                color: AppColors.brandViolet
                            }
                        }
                        AppText {
                            text: qsTr("Downloading model… %1%").arg(Math.round(settings.downloadPercent))
                            font.pixelSize: 13
                            color: AppColors.text70
                        }
                    }
                    RowLayout {
                        visible: !settings.downloading && settings.modelInstalled
                        spacing: 8
                        Icon {
                            name: "check_circle"
                            size: 20
                            color: AppColors.isDark ? AppColors.good : "#2E7D32"
                        }
                        AppText {
                            text: qsTr("On-device model installed")
                        }
                    }
                    OutlinedButton {
                        visible: !settings.downloading && !settings.modelInstalled
                        iconName: "download"
                        text: qsTr("Download offline AI")
                        onClicked: settings.downloadModel()
                        Accessible.onPressAction: settings.downloadModel()
                    }
                    Note {
                        visible: !settings.downloading && !settings.modelInstalled
                        text: qsTr("One-time download · about 550 MB · stays on this device")
                    }
                }
            }

            // Server
            GlassCard {
                Layout.fillWidth: true
                accessibleName: qsTr("Server")
                contentItem: ColumnLayout {
                    spacing: 10
                    CardHeading {
                        text: qsTr("Server")
                    }
                    Note {
                        text: qsTr("Leave empty when the server runs on this computer. Otherwise enter its address, for example:")
                    }
                    // On a line of its own: an address broken across lines misleads.
                    Note {
                        text: "http://192.168.1.20:5294"
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                        font.family: "monospace"
                    }
                    FormField {
                        Layout.fillWidth: true
                        placeholderText: qsTr("This computer")
                        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                        text: settings.serverAddress
                        onTextEdited: settings.serverAddress = text
                        onAccepted: settings.save()
                        Accessible.name: qsTr("Server address")
                    }
                }
            }

            // Your data
            GlassCard {
                objectName: "dataCard"
                Layout.fillWidth: true
                accessibleName: qsTr("Your data")
                contentItem: ColumnLayout {
                    spacing: 10
                    CardHeading {
                        text: qsTr("Your data")
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: qsTr("Keep recordings of disputed scores")
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                color: AppColors.ink
                                Layout.fillWidth: true
                                wrapMode: Text.WordWrap
                            }
                            Text {
                                Layout.fillWidth: true
                                text: qsTr("When you say a score is wrong, keep the recording, the sentence and the transcript on this computer so the problem can be reproduced. They go into your export.")
                                wrapMode: Text.WordWrap
                                font.pixelSize: 13
                                color: AppColors.text54
                            }
                        }
                        AppSwitch {
                            checked: settings.keepDisputed
                            onToggled: settings.keepDisputed = checked
                            Accessible.name: qsTr("Keep recordings of disputed scores")
                            Accessible.description: qsTr("Keeps the recording, the sentence and the transcript of a disputed score on this computer; they go into your export.")
                        }
                    }
                    OutlinedButton {
                        Layout.fillWidth: true
                        iconName: "download"
                        enabled: settings.exportState !== SettingsState.Exporting
                        text: qsTr("Export my data")
                        Accessible.onPressAction: settings.exportData()
                        onClicked: settings.exportData()
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        visible: settings.exportState !== SettingsState.ExportIdle
                        spacing: 8
                        BusyIndicator {
                            Layout.preferredWidth: 22
                            Layout.preferredHeight: 22
                            visible: settings.exportState === SettingsState.Exporting
                            running: visible
                            // The style's accent is faint on a card in the dark.
                            Material.accent: AppColors.accentIcon
                        }
                        AppText {
                            objectName: "exportStatus"
                            Layout.fillWidth: true
                            // A long path may break anywhere, words only between them.
                            wrapMode: Text.Wrap
                            font.pixelSize: 13
                            color: settings.exportState === SettingsState.ExportFailed
                                   ? AppColors.bandInk(0) : AppColors.text54
                            text: settings.exportState === SettingsState.Exporting
                                  ? qsTr("Preparing your export…") : settings.exportText
                        }
                    }
                    OutlinedButton {
                        visible: settings.exportState === SettingsState.ExportDone
                        iconName: "folder_open"
                        text: qsTr("Open folder")
                        Accessible.onPressAction: settings.openExportFolder()
                        onClicked: settings.openExportFolder()
                    }
                    OutlinedButton {
                        Layout.fillWidth: true
                        iconName: "delete_forever"
                        destructive: true
                        text: qsTr("Delete my account")
                        Accessible.onPressAction: settings.askDelete()
                        onClicked: settings.askDelete()
                    }
                }
            }

            FilledButton {
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                enabled: !settings.saving
                text: qsTr("Save")
                Accessible.name: settings.saving ? qsTr("Saving…") : text
                Accessible.onPressAction: settings.save()
                onClicked: settings.save()
                BusyIndicator {
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24
                    height: 24
                    running: settings.saving
                    visible: settings.saving
                }
            }
            OutlinedButton {
                Layout.fillWidth: true
                iconName: "logout"
                text: qsTr("Sign out / start over")
                onClicked: settings.reset()
                Accessible.onPressAction: settings.reset()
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
        onClosed: settings.answerPasswords(chosen, currentField.text, newField.text)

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
        onClosed: settings.answerRecoveryPassword(chosen, recoveryField.text)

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
        onCopyRequested: code => settings.copyCode(code)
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
        onClosed: settings.answerReset(chosen)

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
                enabled: !settings.deleting
                onAccepted: settings.deleteAccount(text)
            }
            AppText {
                Layout.fillWidth: true
                visible: settings.deleteError.length > 0
                wrapMode: Text.WordWrap
                text: settings.deleteError
                font.pixelSize: 13
                color: AppColors.bandInk(0)
            }
        }

        footer: DialogFooter {
            confirmText: settings.deleting ? qsTr("Deleting…") : qsTr("Delete for good")
            confirmEnabled: !settings.deleting
            confirmDestructive: true
            onCancelled: deleteDialog.close()
            onConfirmed: settings.deleteAccount(deleteField.text)
        }
    }
}
