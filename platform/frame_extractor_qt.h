#pragma once

#include "frame_extractor.h"

// Plays the video without sound until the frame at the asked position shows,
// through Qt Multimedia.
class QtFrameExtractor : public FrameExtractor {
public:
    QCoro::Task<QString> extractFrame(QString videoPath, qint64 positionMs,
                                      QString imagePath) override;
};
