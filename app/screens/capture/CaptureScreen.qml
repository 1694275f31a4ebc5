import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtMultimedia
import Velorin

// The camera for a story's picture: the live picture, then one photo or a
// short recording. Esc or Back leaves without one.
AiBackground {
    id: page

    property Navigator navigator: null
    property bool video: false

    Accessible.role: Accessible.Pane
    Accessible.name: header.title
    focus: true

    CaptureState {
        id: capture
        video: page.video
        navigator: page.navigator
        videoSink: viewfinder.videoSink
    }

    Component.onCompleted: capture.start()
    StackView.onActivated: page.forceActiveFocus()
    Keys.onEscapePressed: capture.cancel()
    Keys.onSpacePressed: event => {
        capture.shoot();
        event.accepted = true;
    }
    Keys.onReturnPressed: capture.shoot()
    Keys.onEnterPressed: capture.shoot()

    PageHeader {
        id: header
        x: 12
        y: 8
        width: parent.width - 24
        title: page.video ? qsTr("Record short video") : qsTr("Take photo")
        icon: page.video ? "videocam" : "photo_camera"
        onBack: capture.cancel()
    }

    ColumnLayout {
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.topMargin: 8
        anchors.bottomMargin: 20
        width: Math.min(parent.width - 32, 960)
        spacing: 14

        Rectangle {
            id: frame
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 18
            color: "#111014"
            // On the dark page the frame would melt into the background.
            border.color: AppColors.hairline
            border.width: 1
            clip: true
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Camera picture")

            VideoOutput {
                id: viewfinder
                anchors.fill: parent
                anchors.margins: 1
                fillMode: VideoOutput.PreserveAspectFit
            }

            BusyIndicator {
                anchors.centerIn: parent
                running: visible
                visible: capture.phase === CaptureState.Starting || capture.phase === CaptureState.Saving
                Material.accent: "white"
            }

            // Time recorded, and how much is left, over the picture.
            Rectangle {
                visible: page.video && capture.phase !== CaptureState.Starting
                x: 14
                y: 14
                width: timeRow.implicitWidth + 24
                height: 34
                radius: 17
                color: Qt.rgba(0, 0, 0, 0.55)

                RowLayout {
                    id: timeRow
                    anchors.centerIn: parent
                    spacing: 8
                    Rectangle {
                        Layout.preferredWidth: 12
                        Layout.preferredHeight: 12
                        radius: 6
                        color: capture.phase === CaptureState.Recording ? AppColors.recordingPink : "#9E9AA8"
                    }
                    AppText {
                        text: capture.elapsedText
                        color: "white"
                        font.pixelSize: 15
                        Accessible.name: qsTr("Recorded %1").arg(capture.elapsedText)
                    }
                }
            }

            // How much of the longest recording is used.
            Rectangle {
                visible: capture.phase === CaptureState.Recording
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 16
                height: 4
                radius: 2
                color: Qt.rgba(1, 1, 1, 0.3)

                Rectangle {
                    height: parent.height
                    radius: parent.radius
                    width: parent.width * capture.elapsedMs / capture.maxMs
                    color: AppColors.recordingPink
                }
            }
        }

        AppText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: capture.status
            color: AppColors.text70
            Accessible.role: Accessible.StatusBar
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12

            OutlinedButton {
                text: qsTr("Cancel")
                Accessible.name: text
                Accessible.description: qsTr("Back to the story without a picture (Esc)")
                Accessible.onPressAction: capture.cancel()
                onClicked: capture.cancel()
            }
            FilledButton {
                id: shootButton
                text: capture.actionText
                iconName: !page.video ? "photo_camera" : capture.phase === CaptureState.Recording ? "stop" : "fiber_manual_record"
                fillColor: capture.phase === CaptureState.Recording ? AppColors.recordingPink : AppColors.brandViolet
                enabled: capture.canShoot
                busy: capture.phase === CaptureState.Saving
                Accessible.name: text
                Accessible.description: qsTr("Space or Enter")
                Accessible.onPressAction: capture.shoot()
                onClicked: capture.shoot()
            }
        }
    }
}
