import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

// The sheet that asks where the picture for a story task comes from.
// Camera choices are disabled, with the reason, where no camera can be used.
Drawer {
    id: sheet
    objectName: "mediaSheet"

    // Why the camera cannot be used; empty when it can.
    property string cameraReason
    property bool answered: false

    signal chosen(int pick)

    function ask() {
        answered = false;
        open();
    }

    function choose(pick) {
        if (answered)
            return;
        answered = true;
        chosen(pick);
        close();
    }

    edge: Qt.BottomEdge
    width: parent ? parent.width : 400
    height: column.implicitHeight + 36
    dim: true
    // Opened by the screen only; once open it can be dragged away.
    interactive: visible
    modal: true
    // Takes the keys while open: Escape closes the sheet, Return stays out
    // of the page behind.
    focus: true
    onClosed: choose(-1)
    // Material's dark theme dims with white, which turns a dark page grey.
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.5)
    }

    background: Rectangle {
        color: AppColors.cardSurface
        radius: 24
        Rectangle {
            width: parent.width
            height: 24
            anchors.bottom: parent.bottom
            color: parent.color
        }
    }

    component Choice: ItemDelegate {
        id: choice

        required property int pick
        required property string iconName
        property string reason

        Layout.fillWidth: true
        enabled: reason.length === 0
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.description: reason
        Accessible.onPressAction: choice.clicked()

        contentItem: RowLayout {
            spacing: 16
            Icon {
                name: choice.iconName
                size: 24
                color: choice.enabled ? AppColors.brandViolet : AppColors.text38
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: choice.text
                    font.pixelSize: 16
                    color: choice.enabled ? AppColors.ink : AppColors.text38
                }
                Text {
                    Layout.fillWidth: true
                    visible: choice.reason.length > 0
                    text: choice.reason
                    font.pixelSize: 12
                    color: AppColors.text54
                    wrapMode: Text.WordWrap
                }
            }
        }
        // The reason is written under the label; a tooltip repeating it
        // would only cover the sheet's edge and the page under it.
    }

    ColumnLayout {
        id: column
        width: Math.min(560, sheet.width - 24)
        x: (sheet.width - width) / 2
        y: 10
        spacing: 2

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 10
            width: 40
            height: 4
            radius: 2
            color: AppColors.withAlpha(AppColors.ink, 0.25)
        }
        Choice {
            pick: StoryState.CameraPhoto
            onClicked: sheet.choose(pick)
            iconName: "photo_camera"
            text: qsTr("Take photo")
            reason: sheet.cameraReason
        }
        Choice {
            pick: StoryState.LibraryPhoto
            onClicked: sheet.choose(pick)
            iconName: "photo_library"
            text: qsTr("Choose photo")
        }
        Choice {
            pick: StoryState.CameraVideo
            onClicked: sheet.choose(pick)
            iconName: "videocam"
            text: qsTr("Record short video")
            reason: sheet.cameraReason
        }
        Choice {
            pick: StoryState.LibraryVideo
            onClicked: sheet.choose(pick)
            iconName: "video_library"
            text: qsTr("Choose video")
        }
    }
}
