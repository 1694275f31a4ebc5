import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// Create an account or sign in; also recover a password and point the app at
// another server.
AiBackground {
    id: page

    objectName: "onboarding"
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Welcome to Velorin")

    OnboardingState {
        id: onboarding
        onRecoveryCodeRequested: code => codeDialog.show(code)
        onResetRequested: email => resetDialog.ask(email)
        onServerRequested: address => serverDialog.ask(address)
    }

    function send() {
        onboarding.submit(nameField.text, emailField.text, passwordField.text);
    }

    // Keeps the focused control in view, with the main button below it when
    // both fit: on a short window the form is taller than the page.
    function reveal(item) {
        let inside = item;
        while (inside && inside !== form)
            inside = inside.parent;
        if (!inside)
            return;
        const flick = scroller.contentItem;
        const r = item.mapToItem(form, 0, 0, item.width, item.height);
        const top = form.y + r.y - 16;
        let bottom = form.y + r.y + r.height + 16;
        const buttonBottom = form.y + mainButton.y + mainButton.height + 16;
        if (buttonBottom > bottom && buttonBottom - top <= flick.height)
            bottom = buttonBottom;
        const maxY = Math.max(0, flick.contentHeight - flick.height);
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top);
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(maxY, bottom - flick.height);
    }

    Connections {
        target: page.Window.window
        function onActiveFocusItemChanged() {
            page.reveal(page.Window.activeFocusItem);
        }
    }
    // Once the message has been laid out above the button.
    Timer {
        id: revealButton
        interval: 0
        onTriggered: page.reveal(mainButton)
    }
    Connections {
        target: onboarding
        function onErrorTextChanged() {
            // A refused field takes the focus (and so comes into view).
            const field = {"name": nameField, "email": emailField, "password": passwordField}[onboarding.errorField];
            if (field)
                field.forceActiveFocus();
            else if (onboarding.errorText.length > 0)
                revealButton.restart();
        }
    }

    // The error's text under the field it is about, or under the form.
    component FieldError: Text {
        required property OnboardingState form
        required property string field
        Layout.fillWidth: true
        visible: form.errorText.length > 0 && form.errorField === field
        text: form.errorText
        color: AppColors.danger
        font.pixelSize: 14
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            id: form
            width: Math.min(440, scroller.availableWidth - 48)
            x: (scroller.availableWidth - width) / 2
            spacing: 14

            // A window of laptop height keeps "Start speaking" in view.
            Item {
                Layout.preferredHeight: page.height < 900 ? 4 : 28
            }

            RowLayout {
                Layout.fillWidth: true

                IconBadge {
                    icon: "graphic_eq"
                    size: 48
                }
                Item {
                    Layout.fillWidth: true
                }
                Button {
                    id: serverButton
                    text: qsTr("Server")
                    flat: true
                    Accessible.name: text
                    Accessible.onPressAction: onboarding.configureServer()
                    onClicked: onboarding.configureServer()
                    background: Rectangle {
                        implicitHeight: 40
                        radius: 12
                        color: serverButton.down ? AppColors.withAlpha(AppColors.ink, 0.08) : "transparent"
                        border.width: serverButton.visualFocus ? 2 : 1
                        border.color: serverButton.visualFocus ? AppColors.brandViolet : AppColors.withAlpha(AppColors.ink, 0.24)
                    }
                    contentItem: Row {
                        spacing: 6
                        Icon {
                            name: "dns"
                            size: 18
                            color: AppColors.text70
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: qsTr("Server")
                            color: AppColors.text70
                            font.pixelSize: 14
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }

            Text {
                text: "Velorin"
                font.pixelSize: 40
                font.weight: Font.ExtraBold
                color: AppColors.ink
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            AppText {
                Layout.fillWidth: true
                text: qsTr("You already understand English.\nNow let's make you speak it with confidence.")
                font.pixelSize: 16
                lineHeight: 1.3
                color: AppColors.text70
                wrapMode: Text.WordWrap
            }

            // The two-segment choice.
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 8
                height: 48
                radius: 16
                color: AppColors.withAlpha(AppColors.ink, AppColors.isDark ? 0.06 : 0.05)
                Accessible.role: Accessible.PageTabList
                Accessible.name: qsTr("Account")

                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 4
                    spacing: 4

                    Repeater {
                        model: [qsTr("Create account"), qsTr("Sign in")]

                        AbstractButton {
                            id: segment

                            required property int index
                            required property string modelData
                            readonly property bool chosen: onboarding.mode === segment.index

                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.fillHeight: true
                            focusPolicy: Qt.StrongFocus
                            Accessible.role: Accessible.PageTab
                            Accessible.name: segment.modelData
                            Accessible.selected: segment.chosen
                            Accessible.onPressAction: onboarding.mode = segment.index
                            onClicked: onboarding.mode = segment.index

                            background: Rectangle {
                                radius: 12
                                color: segment.chosen ? AppColors.brandViolet : (segment.visualFocus ? AppColors.withAlpha(AppColors.ink, 0.06) : "transparent")

                                Behavior on color {
                                    ColorAnimation {
                                        duration: 200
                                    }
                                }
                            }
                            contentItem: Text {
                                text: segment.modelData
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                color: segment.chosen ? "white" : AppColors.text70
                            }
                        }
                    }
                }
            }

            FormField {
                id: nameField
                Layout.fillWidth: true
                visible: onboarding.mode === OnboardingState.CreateAccount
                invalid: onboarding.errorField === "name"
                placeholderText: qsTr("Your name")
                onAccepted: emailField.forceActiveFocus()
            }
            FieldError {
                form: onboarding
                field: "name"
            }

            FormField {
                id: emailField
                Layout.fillWidth: true
                placeholderText: qsTr("Email")
                invalid: onboarding.errorField === "email"
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                onAccepted: passwordField.forceActiveFocus()
            }
            FieldError {
                form: onboarding
                field: "email"
            }

            FormField {
                id: passwordField
                objectName: "passwordField"
                Layout.fillWidth: true
                // The length rule is for a new password only.
                placeholderText: onboarding.mode === OnboardingState.CreateAccount ? qsTr("Password (6+ characters)") : qsTr("Password")
                invalid: onboarding.errorField === "password"
                echoMode: TextInput.Password
                passwordCharacter: "•"
                onAccepted: page.send()
            }
            FieldError {
                form: onboarding
                field: "password"
            }

            Button {
                Layout.alignment: Qt.AlignRight
                visible: onboarding.mode === OnboardingState.SignIn
                enabled: !onboarding.busy
                flat: true
                font.capitalization: Font.MixedCase
                text: qsTr("Forgot password?")
                Accessible.name: text
                Accessible.onPressAction: onboarding.forgotPassword(emailField.text)
                onClicked: onboarding.forgotPassword(emailField.text)
            }

            AppText {
                visible: onboarding.mode === OnboardingState.CreateAccount
                Layout.topMargin: 6
                text: qsTr("Your level")
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: AppColors.ink
            }

            Repeater {
                model: onboarding.mode === OnboardingState.CreateAccount ? onboarding.levels : []

                LevelCard {
                    required property var modelData

                    Layout.fillWidth: true
                    label: modelData.label
                    description: modelData.description
                    chosen: onboarding.level === modelData.value
                    onTapped: onboarding.level = modelData.value
                }
            }

            FieldError {
                form: onboarding
                field: ""
            }

            FilledButton {
                id: mainButton
                Layout.fillWidth: true
                Layout.preferredHeight: 54
                Layout.topMargin: 6
                enabled: !onboarding.busy
                text: onboarding.mode === OnboardingState.CreateAccount ? qsTr("Start speaking") : qsTr("Sign in")
                font.pixelSize: 16
                font.weight: Font.DemiBold
                Accessible.name: onboarding.busy ? qsTr("Working…") : text
                Accessible.onPressAction: page.send()
                onClicked: page.send()

                BusyIndicator {
                    anchors.centerIn: parent
                    width: 26
                    height: 26
                    running: onboarding.busy
                    visible: onboarding.busy
                }
            }

            Item {
                Layout.preferredHeight: 32
            }
        }
    }

    RecoveryCodeDialog {
        id: codeDialog
        text: qsTr("If you ever forget your password, this code is the only way to recover your account. Write it down or copy it somewhere safe.")
        onCopyRequested: code => onboarding.copyRecoveryCode(code)
        onClosed: onboarding.answerRecoveryCodeClosed()
    }

    AppDialog {
        id: resetDialog

        property bool chosen: false

        function ask(email) {
            chosen = false;
            resetEmail.text = email;
            resetCode.text = "";
            resetPassword.text = "";
            open();
            if (email.length > 0)
                resetCode.forceActiveFocus();
            else
                resetEmail.forceActiveFocus();
        }

        width: Math.min(440, page.width - 32)
        title: qsTr("Reset password")
        onClosed: onboarding.answerReset(chosen, resetEmail.text, resetCode.text, resetPassword.text)

        ColumnLayout {
            width: parent.width
            spacing: 12

            Label {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: qsTr("Enter your email, the recovery code you saved at sign-up, and a new password.")
            }
            FormField {
                id: resetEmail
                Layout.fillWidth: true
                placeholderText: qsTr("Email")
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            }
            FormField {
                id: resetCode
                Layout.fillWidth: true
                placeholderText: qsTr("Recovery code (XXXX-XXXX-XXXX)")
                inputMethodHints: Qt.ImhUppercaseOnly
            }
            FormField {
                id: resetPassword
                Layout.fillWidth: true
                placeholderText: qsTr("New password (6+ characters)")
                echoMode: TextInput.Password
                passwordCharacter: "•"
                onAccepted: {
                    resetDialog.chosen = true;
                    resetDialog.close();
                }
            }
        }

        footer: DialogFooter {
            confirmText: qsTr("Reset")
            onCancelled: resetDialog.close()
            onConfirmed: {
                resetDialog.chosen = true;
                resetDialog.close();
            }
        }
    }

    AppDialog {
        id: serverDialog

        property bool chosen: false

        function ask(address) {
            chosen = false;
            serverField.text = address;
            open();
            serverField.forceActiveFocus();
        }

        width: Math.min(460, page.width - 32)
        title: qsTr("Connect to a server")
        onClosed: onboarding.answerServer(chosen, serverField.text)

        ColumnLayout {
            width: parent.width
            spacing: 12

            Label {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: qsTr("Paste the server address you were given (for example a https://velorin-coach.trycloudflare.com link). Leave empty to use this computer.")
            }
            FormField {
                id: serverField
                Layout.fillWidth: true
                placeholderText: "https://…"
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                onAccepted: {
                    serverDialog.chosen = true;
                    serverDialog.close();
                }
            }
        }

        footer: DialogFooter {
            confirmText: qsTr("Save")
            onCancelled: serverDialog.close()
            onConfirmed: {
                serverDialog.chosen = true;
                serverDialog.close();
            }
        }
    }
}
