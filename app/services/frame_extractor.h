#pragma once

#include <QCoroTask>
#include <QString>

class FrameExtractor {
public:
    virtual ~FrameExtractor() = default;
    // Writes the frame at `positionMs` of the video to `imagePath` as a JPEG of
    // at most 1280 pixels wide and returns that path. Throws when the video has
    // no frame to give.
    virtual QCoro::Task<QString> extractFrame(QString videoPath, qint64 positionMs,
                                              QString imagePath) = 0;
};
