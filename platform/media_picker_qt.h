#pragma once

#include "media_picker.h"

// Photos and videos from the learner's files through the desktop's file
// chooser: the XDG desktop portal where one runs, else a file dialog over the
// app's window.
// Camera captures go through the capture page with the default camera.
class QtMediaPicker : public MediaPicker {
public:
    QString cameraUnavailableReason() override;
    std::unique_ptr<CameraBackend> openCamera() override;
    QCoro::Task<std::optional<PickedMedia>> pick(MediaSource source, MediaType type) override;

private:
    QCoro::Task<std::optional<QString>> pickWithPortal(MediaType type);
    QCoro::Task<std::optional<QString>> pickWithDialog(MediaType type);
};
