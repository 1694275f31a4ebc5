#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

enum class MediaKind { PhotoFromCamera, PhotoFromLibrary, Video };

class MediaPicker {
public:
    virtual ~MediaPicker() = default;
    // The picked file's path, or nothing when the learner cancelled.
    virtual QCoro::Task<std::optional<QString>> pick(MediaKind kind) = 0;
};
