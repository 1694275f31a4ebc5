import QtQuick
import QtQuick.Dialogs

// The learner's files when no desktop portal runs: the desktop's own dialog
// where the platform has one, else Qt Quick's.
FileDialog {
    id: dialog

    signal answered(url file)

    objectName: "mediaFileDialog"
    fileMode: FileDialog.OpenFile
    onAccepted: dialog.answered(dialog.selectedFile)
    onRejected: dialog.answered("")
}
