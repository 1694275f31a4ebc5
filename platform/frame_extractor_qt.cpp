#include "frame_extractor_qt.h"
#include "media_image.h"

#include <QCoroSignal>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <chrono>
#include <stdexcept>

namespace {

// Collects frames until one at or after the position arrives; a video that
// ends sooner gives its last frame.
class FrameGrab : public QObject {
    Q_OBJECT
public:
    FrameGrab(const QString& path, qint64 positionMs) : m_positionUs(positionMs * 1000) {
        m_player.setVideoSink(&m_sink);
        connect(&m_sink, &QVideoSink::videoFrameChanged, this, &FrameGrab::onFrame);
        connect(&m_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString& text) { finish(text); });
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this,
                [this](QMediaPlayer::MediaStatus status) {
                    if (status == QMediaPlayer::LoadedMedia)
                        m_player.play();
                    else if (status == QMediaPlayer::EndOfMedia)
                        finish(m_last.isNull() ? QStringLiteral("the video has no frames")
                                               : QString());
                    else if (status == QMediaPlayer::InvalidMedia)
                        finish(QStringLiteral("not a playable video"));
                });
        // Seeking is possible only once the pipeline says so; frames before
        // the position are skipped either way.
        connect(&m_player, &QMediaPlayer::seekableChanged, this, [this](bool seekable) {
            if (seekable && !m_seeked) {
                m_seeked = true;
                m_player.setPosition(m_positionUs / 1000);
            }
        });
        m_player.setSource(QUrl::fromLocalFile(path));
    }

    QImage image() const { return m_last; }
    QString error() const { return m_error; }

signals:
    void finished();

private:
    void onFrame(const QVideoFrame& frame) {
        if (m_done || !frame.isValid())
            return;
        const QImage image = frame.toImage();
        if (image.isNull())
            return;
        m_last = image;
        // One frame's tolerance at 50 frames a second: the frame shown at the position.
        if (frame.startTime() >= m_positionUs - 20000)
            finish({});
    }
    void finish(const QString& error) {
        if (m_done)
            return;
        m_done = true;
        m_error = error;
        m_player.stop();
        emit finished();
    }

    QMediaPlayer m_player;
    QVideoSink m_sink;
    qint64 m_positionUs;
    bool m_seeked = false;
    bool m_done = false;
    QImage m_last;
    QString m_error;
};

} // namespace

QCoro::Task<QString> QtFrameExtractor::extractFrame(QString videoPath, qint64 positionMs,
                                                    QString imagePath) {
    using namespace std::chrono_literals;
    auto grab = std::make_unique<FrameGrab>(videoPath, positionMs);
    const auto done = co_await qCoro(grab.get(), &FrameGrab::finished, 20s);
    if (!done)
        throw std::runtime_error("no frame within 20 seconds");
    if (!grab->error().isEmpty())
        throw std::runtime_error(grab->error().toStdString());
    const QImage image = grab->image();
    grab.reset();
    MediaImage::saveJpeg(MediaImage::scaledToMaxWidth(image), imagePath);
    co_return imagePath;
}

#include "frame_extractor_qt.moc"
