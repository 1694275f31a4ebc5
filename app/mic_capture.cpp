#include "mic_capture.h"
#include "api.h"
#include "services.h"
#include "transcription_stream.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>

namespace {

// Ends a recording nobody wants any more, without waiting, and removes it.
void dropRecording(QString path) {
    [](QString path) -> QCoro::Task<> {
        try {
            const RecordingInfo info = co_await Services::recorder().stop();
            if (!info.path.isEmpty())
                QFile::remove(info.path);
        } catch (const std::exception&) {
        }
        if (!path.isEmpty())
            QFile::remove(path);
    }(std::move(path));
}

} // namespace

MicCapture::MicCapture(QString prefix, QObject* parent)
    : QObject(parent), m_prefix(std::move(prefix)) {}

MicCapture::~MicCapture() {
    abandon();
    discard();
}

double MicCapture::level() const {
    return recording() ? Services::recorder().level() : 0;
}

QString MicCapture::partial() const {
    return m_stream && m_state == Recording ? m_stream->partial() : QString();
}

bool MicCapture::soundsPending() const {
    return m_stream && m_stream->soundsPending();
}

bool MicCapture::prosodyPending() const {
    return m_stream && m_stream->prosodyPending();
}

void MicCapture::listen(bool on) {
    AudioRecorder& recorder = Services::recorder();
    if (!on) {
        recorder.onPcm = nullptr;
        return;
    }
    QPointer<MicCapture> self(this);
    recorder.onPcm = [self](const QByteArray& pcm) {
        if (self && self->m_stream)
            self->m_stream->send(pcm);
    };
}

void MicCapture::closeStream() {
    if (!m_stream)
        return;
    // Whatever the stream still says belongs to a take nobody wants.
    m_stream->disconnect(this);
    TranscriptionStream* stream = m_stream.release();
    stream->abandon();
    stream->deleteLater();
}

QCoro::Task<bool> MicCapture::start(QString target, Use use) {
    if (m_state != Idle)
        co_return false;
    discard();
    closeStream();
    m_startError.clear();
    m_target = target.trimmed();
    m_state = Starting;
    const quint64 serial = ++m_serial;
    QPointer<MicCapture> self(this);
    AudioRecorder& recorder = Services::recorder();
    const bool permitted = co_await recorder.hasPermission();
    if (!self || serial != m_serial)
        co_return false;
    if (!permitted) {
        m_state = Idle;
        m_startError = QStringLiteral("The microphone is not available.");
        co_return false;
    }
    const QString name =
        QStringLiteral("%1-%2.wav").arg(m_prefix).arg(QDateTime::currentMSecsSinceEpoch());
    const QString path = Services::tempFiles().createPrivateFile(name);
    // The stream opens while the microphone does; what is said before the
    // socket is ready waits in memory.
    if (use == Transcribed && TranscriptionStream::enabled) {
        m_stream = std::make_unique<TranscriptionStream>();
        connect(m_stream.get(), &TranscriptionStream::partialChanged, this,
                &MicCapture::partialChanged);
        connect(m_stream.get(), &TranscriptionStream::soundsArrived, this,
                &MicCapture::soundsArrived);
        connect(m_stream.get(), &TranscriptionStream::prosodyArrived, this,
                &MicCapture::prosodyArrived);
        m_stream->open(m_target);
        listen(true);
    }
    QString failure;
    try {
        co_await recorder.start(path);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        if (failure.isEmpty())
            failure = QStringLiteral("unknown error");
    }
    if (!self) {
        if (failure.isEmpty())
            dropRecording(path);
        else
            QFile::remove(path);
        co_return false;
    }
    if (!failure.isEmpty()) {
        QFile::remove(path);
        if (serial == m_serial) {
            listen(false);
            closeStream();
            m_state = Idle;
            m_startError = failure;
        }
        co_return false;
    }
    if (serial != m_serial) {
        // Abandoned while the microphone was opening.
        dropRecording(path);
        co_return false;
    }
    m_path = path;
    m_state = Recording;
    co_return true;
}

QCoro::Task<RecordingInfo> MicCapture::stopRecorder() {
    RecordingInfo info;
    try {
        info = co_await Services::recorder().stop();
    } catch (const std::exception&) {
    }
    // Only now: the recorder hands its last buffered piece on inside stop(),
    // and the stream must end with the same samples as the file.
    listen(false);
    co_return info;
}

QCoro::Task<RecordingInfo> MicCapture::stop() {
    if (m_state != Recording)
        co_return RecordingInfo{};
    m_state = Transcribing;
    const quint64 serial = m_serial;
    QPointer<MicCapture> self(this);
    const RecordingInfo info = co_await stopRecorder();
    if (!self || serial != m_serial) {
        if (!info.path.isEmpty())
            QFile::remove(info.path);
        co_return RecordingInfo{};
    }
    closeStream();
    m_state = Idle;
    if (info.path.isEmpty()) {
        discard();
        co_return RecordingInfo{};
    }
    co_return RecordingInfo{m_path, info.durationMs};
}

QCoro::Task<std::optional<Transcription>> MicCapture::finish() {
    if (m_state != Recording)
        co_return std::nullopt;
    m_state = Transcribing;
    const quint64 serial = m_serial;
    QPointer<MicCapture> self(this);
    const QString recorded = (co_await stopRecorder()).path;
    if (!self || serial != m_serial) {
        if (!recorded.isEmpty())
            QFile::remove(recorded);
        co_return std::nullopt;
    }
    if (recorded.isEmpty()) {
        closeStream();
        discard();
        m_state = Idle;
        co_return std::nullopt;
    }
    std::optional<Transcription> heard;
    if (m_stream)
        heard = co_await m_stream->finish();
    if (!self || serial != m_serial)
        co_return std::nullopt;
    if (!heard) {
        if (m_stream)
            qInfo().noquote() << "Streamed transcription failed, uploading instead:"
                              << m_stream->failure();
        closeStream();
        std::exception_ptr failure;
        try {
            heard = co_await Api::transcribe(m_path, m_target);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || serial != m_serial)
            co_return std::nullopt;
        m_state = Idle;
        if (failure)
            std::rethrow_exception(failure);
    }
    m_state = Idle;
    co_return heard;
}

void MicCapture::abandon() {
    if (m_state == Idle) {
        closeStream();
        return;
    }
    const State was = m_state;
    // First, so that a finish() woken by the stream's end sees the take gone.
    ++m_serial;
    m_state = Idle;
    closeStream();
    if (was == Recording) {
        listen(false);
        dropRecording(std::exchange(m_path, QString()));
    } else if (was == Transcribing) {
        // The recorder has stopped or is stopping; its file is the kept one.
        discard();
    }
}

void MicCapture::discard() {
    if (m_state == Idle)
        closeStream();
    removeRecording();
}

void MicCapture::removeRecording() {
    if (!m_path.isEmpty())
        QFile::remove(std::exchange(m_path, QString()));
}
