import QtQuick
import QtQuick.Layouts
import Velorin

// The microphone button with its caption: below it, or beside it when
// compact (the bar docked at the foot of a narrow window).
GridLayout {
    id: area

    property PracticeState session
    property bool compact: false

    columns: compact ? 2 : 1
    // The rings pulse out to 2.1 times the button: the caption keeps out of
    // their way, and so does what sits above the button.
    columnSpacing: mic.ringRoom
    rowSpacing: mic.ringRoom

    MicButton {
        id: mic
        readonly property real ringRoom: size * 0.55
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: area.compact ? 0 : ringRoom
        size: area.compact ? 60 : 92
        listening: area.session.phase === PracticeState.Listening
        busy: area.session.phase === PracticeState.Checking
        onTapped: area.session.toggleListening()
    }
    AppText {
        Layout.alignment: area.compact ? Qt.AlignVCenter : Qt.AlignHCenter
        Layout.maximumWidth: area.compact ? 200 : implicitWidth
        wrapMode: Text.WordWrap
        text: area.session.phase === PracticeState.Checking ? qsTr("Your coach is checking…")
            : area.session.phase === PracticeState.Listening ? qsTr("Speak now — click to stop when done")
            : qsTr("Click and speak")
        font.pixelSize: area.compact ? 13 : 14
        color: AppColors.text54
    }
}
