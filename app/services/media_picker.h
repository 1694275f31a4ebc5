#pragma once

#include "camera_backend.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

enum class MediaSource { Camera, Library };
enum class MediaType { Photo, Video };

struct PickedMedia {
    QString path;
    // Made for this pick (a camera capture): the caller removes it when done.
    // A file chosen from the library is the learner's own and is never removed.
    bool temporary = false;
};

class MediaPicker {
public:
    virtual ~MediaPicker() = default;
    // Why the camera cannot be used on this computer; empty when it can.
    virtual QString cameraUnavailableReason() = 0;
    // The camera the capture page shows; asked for only when
    // cameraUnavailableReason() is empty.
    virtual std::unique_ptr<CameraBackend> openCamera() = 0;
    // The picked file, or nothing when the learner cancelled. Throws when
    // picking failed.
    virtual QCoro::Task<std::optional<PickedMedia>> pick(MediaSource source, MediaType type) = 0;
};
