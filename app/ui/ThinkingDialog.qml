import QtQuick
import QtQuick.Controls
import Velorin

// A modal wait that the learner cannot dismiss: the coach is building
// something. Open while `shown` is true.
AppDialog {
    id: dialog

    property bool shown: false
    property string message

    width: Math.min(380, parent ? parent.width - 48 : 380)
    closePolicy: Popup.NoAutoClose
    topPadding: 28
    bottomPadding: 28
    visible: shown

    AiThinking {
        width: parent.width
        message: dialog.message
        showTips: true
    }
}
