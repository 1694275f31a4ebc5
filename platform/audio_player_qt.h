#pragma once

#include "audio_player.h"

class QMediaPlayer;
class QAudioOutput;

class QtAudioPlayer : public AudioPlayer {
public:
    QtAudioPlayer();
    ~QtAudioPlayer() override;
    QCoro::Task<> play(QString path) override;
    void stop() override;

private:
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
};
