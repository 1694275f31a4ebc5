import QtQuick
import QtQuick.Layouts
import Velorin

// The microphone button with its caption.
ColumnLayout {
    id: area

    property PracticeState session
    property bool compact: false

    spacing: compact ? 6 : 12

    MicButton {
        Layout.alignment: Qt.AlignHCenter
        size: area.compact ? 60 : 92
        listening: area.session.phase === PracticeState.Listening
        busy: area.session.phase === PracticeState.Checking
        onTapped: area.session.toggleListening()
    }
    AppText {
        Layout.alignment: Qt.AlignHCenter
        text: area.session.phase === PracticeState.Checking ? qsTr("Your coach is checking…")
            : area.session.phase === PracticeState.Listening ? qsTr("Speak now — tap to stop when done")
            : qsTr("Tap and speak")
        font.pixelSize: area.compact ? 12 : 14
        color: AppColors.text54
    }
}
