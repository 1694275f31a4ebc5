#include "mic_capture.h"
#include "api.h"
#include "services.h"
#include "take_findings.h"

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
    return m_stream && m_state == Speaking ? m_stream->partial() : QString();
}

QCoro::Task<bool> MicCapture::start(QString target, Use use) {
    if (m_state != Idle)
        co_return false;
    discard();
    m_stream.reset();
    m_startError.clear();
    m_target = target.trimmed();
    m_state = Opening;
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
        m_stream.reset(new TranscriptionStream);
        connect(m_stream.get(), &TranscriptionStream::partialChanged, this,
                &MicCapture::partialChanged);
        m_stream->open(m_target);
    }
    std::shared_ptr<Recording> recording;
    QString failure;
    try {
        recording = co_await recorder.start(path);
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
            m_stream.reset();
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
    m_recording = std::move(recording);
    // Every piece the file gets, the last one inside stop() included.
    if (m_stream && m_recording)
        connect(m_recording.get(), &Recording::pcm, m_stream.get(), &TranscriptionStream::send);
    m_path = path;
    m_state = Speaking;
    co_return true;
}

QCoro::Task<RecordingInfo> MicCapture::stopRecorder() {
    RecordingInfo info;
    try {
        info = co_await Services::recorder().stop();
    } catch (const std::exception&) {
    }
    m_recording.reset();
    co_return info;
}

QCoro::Task<RecordingInfo> MicCapture::stop() {
    if (m_state != Speaking)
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
    m_stream.reset();
    m_state = Idle;
    if (info.path.isEmpty()) {
        discard();
        co_return RecordingInfo{};
    }
    co_return RecordingInfo{m_path, info.durationMs};
}

QCoro::Task<TakeOutcome> MicCapture::finish() {
    if (m_state != Speaking)
        co_return TakeOutcome{};
    m_state = Transcribing;
    const quint64 serial = m_serial;
    QPointer<MicCapture> self(this);
    const QString recorded = (co_await stopRecorder()).path;
    if (!self || serial != m_serial) {
        if (!recorded.isEmpty())
            QFile::remove(recorded);
        co_return TakeOutcome{};
    }
    if (recorded.isEmpty()) {
        m_stream.reset();
        discard();
        m_state = Idle;
        co_return TakeOutcome{};
    }
    std::optional<Transcription> heard;
    if (m_stream)
        heard = co_await m_stream->finish();
    if (!self || serial != m_serial)
        co_return TakeOutcome{};
    TranscriptionStreamHandle lateParts;
    if (heard) {
        // What the result announced for later comes on this stream.
        m_stream->disconnect(this);
        lateParts = std::move(m_stream);
    } else {
        if (m_stream)
            qInfo().noquote() << "Streamed transcription failed, uploading instead:"
                              << m_stream->failure();
        m_stream.reset();
        QString failure;
        try {
            heard = co_await Api::transcribe(m_path, m_target);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
            if (failure.isEmpty())
                failure = QStringLiteral("unknown error");
        }
        if (!self || serial != m_serial)
            co_return TakeOutcome{};
        if (!failure.isEmpty()) {
            m_state = Idle;
            co_return TakeOutcome{TakeOutcome::Failed, nullptr, failure};
        }
    }
    m_state = Idle;
    const bool silent = heard->text.trimmed().isEmpty();
    // Let go later: the last holder may drop it while it tells of a late part.
    std::shared_ptr<TakeFindings> findings(
        new TakeFindings(std::move(*heard), std::move(lateParts)),
        [](TakeFindings* f) { f->deleteLater(); });
    co_return TakeOutcome{
        silent ? TakeOutcome::Silent : TakeOutcome::Heard, std::move(findings), {}};
}

void MicCapture::abandon() {
    if (m_state == Idle) {
        m_stream.reset();
        return;
    }
    const State was = m_state;
    // First, so that a finish() woken by the stream's end sees the take gone.
    ++m_serial;
    m_state = Idle;
    m_stream.reset();
    if (was == Speaking) {
        m_recording.reset();
        dropRecording(std::exchange(m_path, QString()));
    } else if (was == Transcribing) {
        // The recorder has stopped or is stopping; its file is the kept one.
        discard();
    }
}

void MicCapture::discard() {
    if (!m_path.isEmpty())
        QFile::remove(std::exchange(m_path, QString()));
}
