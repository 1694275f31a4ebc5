#include "audio_recorder_qt.h"
#include "service_unavailable.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <QtEndian>

namespace {

constexpr int kSampleRate = 16000;
constexpr int kBytesPerSample = 2;

QAudioFormat wavFormat() {
    QAudioFormat f;
    f.setSampleRate(kSampleRate);
    f.setChannelCount(1);
    f.setSampleFormat(QAudioFormat::Int16);
    return f;
}

// The device the system marks as default; defaultAudioInput() can lag
// behind a changed default.
QAudioDevice chooseInput() {
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    for (const QAudioDevice& d : inputs)
        if (d.isDefault())
            return d;
    return inputs.isEmpty() ? QAudioDevice() : inputs.first();
}

void put32(QByteArray& b, quint32 v) {
    char raw[4];
    qToLittleEndian(v, raw);
    b.append(raw, 4);
}

void put16(QByteArray& b, quint16 v) {
    char raw[2];
    qToLittleEndian(v, raw);
    b.append(raw, 2);
}

} // namespace

QtAudioRecorder::QtAudioRecorder() = default;
QtAudioRecorder::~QtAudioRecorder() {
    if (m_source)
        m_source->stop();
}

QByteArray QtAudioRecorder::wavHeader(quint32 dataBytes) {
    QByteArray h;
    h.reserve(44);
    h.append("RIFF");
    put32(h, 36 + dataBytes);
    h.append("WAVEfmt ");
    put32(h, 16);
    put16(h, 1); // PCM
    put16(h, 1); // mono
    put32(h, kSampleRate);
    put32(h, kSampleRate * kBytesPerSample);
    put16(h, kBytesPerSample);
    put16(h, 16);
    h.append("data");
    put32(h, dataBytes);
    return h;
}

QCoro::Task<bool> QtAudioRecorder::hasPermission() {
    const QAudioDevice device = chooseInput();
    co_return !device.isNull() && device.isFormatSupported(wavFormat());
}

QCoro::Task<> QtAudioRecorder::start(QString path) {
    if (m_source)
        throw ServiceUnavailable(QStringLiteral("Already recording"));
    const QAudioDevice device = chooseInput();
    if (device.isNull())
        throw ServiceUnavailable(QStringLiteral("No microphone found"));
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ServiceUnavailable(
            QStringLiteral("Cannot write %1: %2").arg(path, m_file.errorString()));
    m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_file.write(wavHeader(0));
    m_dataBytes = 0;
    m_source = std::make_unique<QAudioSource>(device, wavFormat());
    m_input = m_source->start();
    if (!m_input || m_source->error() != QAudio::NoError) {
        m_source.reset();
        m_file.close();
        throw ServiceUnavailable(QStringLiteral("The microphone could not be opened"));
    }
    QObject::connect(m_input.data(), &QIODevice::readyRead, m_input.data(), [this] { drain(); });
    co_return;
}

void QtAudioRecorder::drain() {
    if (!m_input)
        return;
    const QByteArray chunk = m_input->readAll();
    m_file.write(chunk);
    m_dataBytes += quint32(chunk.size());
}

QCoro::Task<RecordingInfo> QtAudioRecorder::stop() {
    if (!m_source)
        throw ServiceUnavailable(QStringLiteral("Not recording"));
    // stop() deletes the device it handed out: take what is buffered first.
    drain();
    m_source->stop();
    m_source.reset();
    m_file.seek(0);
    m_file.write(wavHeader(m_dataBytes));
    m_file.close();
    RecordingInfo info;
    info.path = m_file.fileName();
    info.durationMs = qint64(m_dataBytes) * 1000 / (kSampleRate * kBytesPerSample);
    co_return info;
}
