#pragma once

#include "media_picker.h"

// Photos and videos from the learner's files through the desktop's file
// chooser: the XDG desktop portal where one runs, else Qt's own dialog.
// Capturing from a camera is not offered (see cameraUnavailableReason).
class QtMediaPicker : public MediaPicker {
public:
    QString cameraUnavailableReason() override;
    QCoro::Task<std::optional<PickedMedia>> pick(MediaSource source, MediaType type) override;

private:
    QCoro::Task<std::optional<QString>> pickWithPortal(MediaType type);
    QCoro::Task<std::optional<QString>> pickWithDialog(MediaType type);
};
