import QtCore
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Velorin

// Our own share sheet for desktops without a system one: copy the picture,
// save it, or open it in the default image program.
Window {
    id: sheet

    required property var actions
    property Window owner: null

    transientParent: owner
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    title: qsTr("Share")
    width: 380
    height: column.implicitHeight + 48
    minimumWidth: 320
    color: AppColors.pageBackground
    Material.theme: AppColors.isDark ? Material.Dark : Material.Light
    Material.accent: AppColors.brandViolet

    Shortcut {
        sequence: "Esc"
        onActivated: sheet.close()
    }

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: sheet.width - 48
        spacing: 12

        AppText {
            Layout.fillWidth: true
            text: qsTr("Share your progress")
            font.pixelSize: 18
            font.weight: Font.Bold
        }
        AppText {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: sheet.actions.text
            color: AppColors.text70
        }
        FilledButton {
            Layout.fillWidth: true
            text: qsTr("Copy image")
            iconName: "content_copy"
            Accessible.name: text
            Accessible.onPressAction: sheet.actions.copyImage()
            onClicked: sheet.actions.copyImage()
        }
        OutlinedButton {
            Layout.fillWidth: true
            text: qsTr("Save as…")
            iconName: "save_alt"
            Accessible.onPressAction: saveDialog.open()
            onClicked: saveDialog.open()
        }
        OutlinedButton {
            Layout.fillWidth: true
            text: qsTr("Open with…")
            iconName: "open_in_new"
            Accessible.onPressAction: sheet.actions.openWith()
            onClicked: sheet.actions.openWith()
        }
        AppText {
            Layout.fillWidth: true
            visible: text.length > 0
            wrapMode: Text.WordWrap
            text: sheet.actions.status
            font.pixelSize: 13
            color: AppColors.text54
        }
        Button {
            Layout.alignment: Qt.AlignRight
            flat: true
            text: qsTr("Close")
            font.capitalization: Font.MixedCase
            Accessible.name: text
            Accessible.onPressAction: sheet.close()
            onClicked: sheet.close()
        }
    }

    FileDialog {
        id: saveDialog
        title: qsTr("Save the picture")
        fileMode: FileDialog.SaveFile
        nameFilters: [qsTr("PNG images (*.png)")]
        defaultSuffix: "png"
        currentFolder: StandardPaths.writableLocation(StandardPaths.PicturesLocation)
        selectedFile: currentFolder + "/" + sheet.actions.fileName
        onAccepted: sheet.actions.saveAs(selectedFile)
    }
}
