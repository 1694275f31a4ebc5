#include "audio_player_qt.h"
#include "service_unavailable.h"

#include <QAudioOutput>
#include <QCoroSignal>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

QtAudioPlayer::QtAudioPlayer() = default;

QtAudioPlayer::~QtAudioPlayer() {
    delete m_player;
    delete m_output;
}

QCoro::Task<> QtAudioPlayer::play(QString path) {
    // Created on first use: the media backend is slow to start.
    if (!m_player) {
        m_player = new QMediaPlayer();
        m_output = new QAudioOutput();
        m_player->setAudioOutput(m_output);
    }
    QPointer<QMediaPlayer> player = m_player;
    player->stop();
    player->setSource(QUrl::fromLocalFile(path));
    player->play();
    while (player) {
        if (player->error() != QMediaPlayer::NoError)
            throw ServiceUnavailable(player->errorString());
        if (player->mediaStatus() == QMediaPlayer::EndOfMedia ||
            player->mediaStatus() == QMediaPlayer::InvalidMedia ||
            player->playbackState() == QMediaPlayer::StoppedState)
            break;
        co_await qCoro(player.data(), &QMediaPlayer::playbackStateChanged);
    }
}

void QtAudioPlayer::stop() {
    if (m_player)
        m_player->stop();
}
