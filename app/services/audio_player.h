#pragma once

#include <QCoroTask>
#include <QString>

class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;
    // Completes when playback reaches the end or is stopped.
    virtual QCoro::Task<> play(QString path) = 0;
    virtual void stop() = 0;
};
