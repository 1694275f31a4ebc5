#pragma once

#include "records.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

// A transcription that runs while the learner speaks: a WebSocket to the
// server's "/transcribe/stream", opened with the learner's token, the target
// sentence and the audio format, then PCM in ~100 ms pieces as the
// microphone delivers them. finish() asks for the result, which carries the
// same keys as an uploaded transcription; the sound-by-sound assessment and
// the verdict on how it was said may follow a moment later (soundsArrived,
// prosodyArrived). Each late part is announced by the result and arrives
// once, as nothing when the server has none after all or the stream ends.
//
// Audio given before the socket is open waits in memory, so nothing said in
// the first moments is lost. Any failure (no socket, a drop, an error from
// the server) leaves the stream failed(): the caller then uploads the
// recording instead.
class TranscriptionStream : public QObject {
    Q_OBJECT

public:
    // How long finish() waits for the result once "end" is sent.
    static std::chrono::milliseconds resultTimeout;
    // Off: every take is uploaded (benchmarks compare the two ways).
    static bool enabled;
    static constexpr int kChunkBytes = 3200; // 100 ms of 16 kHz mono 16-bit

    explicit TranscriptionStream(QObject* parent = nullptr);
    ~TranscriptionStream() override;

    // The stream endpoint for a REST base address ("http://h:p/api").
    static QString streamUrl(const QString& baseUrl);

    void open(const QString& target);
    void send(const QByteArray& pcm);
    // The transcription, or nothing when the stream failed (the reason is
    // in failure()).
    QCoro::Task<std::optional<Transcription>> finish();
    // Stops the server's decoding; nothing more is sent or awaited.
    void abandon();
    // Nothing more of the stream is wanted: its receivers are let go, the
    // server stops and the socket closes on its own.
    struct Close {
        void operator()(TranscriptionStream* stream) const;
    };

    bool failed() const { return !m_failure.isEmpty(); }
    QString failure() const { return m_failure; }
    QString partial() const { return m_partial; }
    // True between a result that said an assessment is coming and its arrival.
    bool soundsPending() const { return m_soundsPending; }
    // The same for the verdict on the take's melody.
    bool prosodyPending() const { return m_prosodyPending; }

signals:
    void partialChanged();
    void settled();
    // The late assessment; nothing when the server had none to give.
    void soundsArrived(std::optional<Pronunciation> sounds);
    void prosodyArrived(std::optional<Prosody> prosody);

private:
    void fail(const QString& why);
    void flush(bool all);
    void received(const QString& message);
    // Whatever late part is still awaited arrives as nothing.
    void endLateParts();

    std::unique_ptr<QWebSocket> m_socket;
    QString m_target;
    QByteArray m_pending;
    bool m_open = false;
    bool m_ended = false;
    bool m_soundsPending = false;
    bool m_prosodyPending = false;
    QString m_failure;
    QString m_partial;
    std::optional<Transcription> m_result;
};

// A stream that closes when it is let go.
using TranscriptionStreamHandle = std::unique_ptr<TranscriptionStream, TranscriptionStream::Close>;
