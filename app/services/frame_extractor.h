#pragma once

#include <QCoroTask>
#include <QString>

class FrameExtractor {
public:
    virtual ~FrameExtractor() = default;
    // Writes the frame at `positionMs` of the video as an image file and returns its path.
    virtual QCoro::Task<QString> extractFrame(QString videoPath, qint64 positionMs,
                                              QString imagePath) = 0;
};
