#include "audio_recorder_qt.h"
#include "service_unavailable.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QDateTime>
#include <QMediaDevices>
#include <QtEndian>
#include <cstdlib>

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
QAudioDevice systemDefault(const QList<QAudioDevice>& inputs) {
    for (const QAudioDevice& d : inputs)
        if (d.isDefault())
            return d;
    return inputs.isEmpty() ? QAudioDevice() : inputs.first();
}

// A meter reading older than this is silence: the device stopped delivering.
constexpr qint64 kLevelStaleMs = 250;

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

QtAudioRecorder::QtAudioRecorder() {
    // Watching the sound server's devices costs round trips to it: not while
    // the window draws its first frames.
    QTimer::singleShot(kWatchDelayMs, &m_poll, [this] { watchInputs(); });
}

void QtAudioRecorder::watchInputs() {
    m_devices = std::make_unique<QMediaDevices>();
    QObject::connect(m_devices.get(), &QMediaDevices::audioInputsChanged, m_devices.get(),
                     [this] { pollInputs(); });
    // Qt 6.4's PulseAudio backend updates the list but never emits the
    // signal: look at the list ourselves (a copy of a few names, in memory).
    m_poll.setInterval(1000);
    QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this] { pollInputs(); });
    m_poll.start();
    m_known = ids(inputs());
}

void QtAudioRecorder::pollInputs() {
    QStringList now = ids(inputs());
    // A choice made and lost between two looks still counts.
    if (now == m_known && (input().isEmpty() || now.contains(input())))
        return;
    m_known = std::move(now);
    inputsChanged();
}

QStringList QtAudioRecorder::ids(const QList<AudioInput>& list) {
    QStringList out;
    for (const AudioInput& in : list)
        out << in.id;
    return out;
}

QtAudioRecorder::~QtAudioRecorder() {
    stopMonitor();
    if (m_source)
        m_source->stop();
}

QList<AudioInput> QtAudioRecorder::inputs() const {
    QList<AudioInput> list;
    for (const QAudioDevice& d : QMediaDevices::audioInputs())
        list.append({QString::fromUtf8(d.id()), d.description()});
    return list;
}

QAudioDevice QtAudioRecorder::device() const {
    const QList<QAudioDevice> all = QMediaDevices::audioInputs();
    if (!input().isEmpty())
        for (const QAudioDevice& d : all)
            if (QString::fromUtf8(d.id()) == input())
                return d;
    return systemDefault(all);
}

void QtAudioRecorder::inputChosen() {
    if (m_monitor)
        openMonitor();
}

void QtAudioRecorder::startMonitor() {
    m_monitoring = true;
    // While recording, the recording itself feeds the meter.
    if (!m_monitor && !m_source)
        openMonitor();
}

void QtAudioRecorder::openMonitor() {
    closeMonitor();
    const QAudioDevice d = device();
    if (d.isNull())
        return;
    m_monitor = std::make_unique<QAudioSource>(d, wavFormat());
    // Short buffers keep the meter close to the voice.
    m_monitor->setBufferSize(kSampleRate * kBytesPerSample / 20);
    m_monitorInput = m_monitor->start();
    if (!m_monitorInput) {
        m_monitor.reset();
        return;
    }
    QObject::connect(m_monitorInput.data(), &QIODevice::readyRead, m_monitorInput.data(), [this] {
        if (m_monitorInput)
            measure(m_monitorInput->readAll());
    });
}

void QtAudioRecorder::stopMonitor() {
    m_monitoring = false;
    closeMonitor();
}

void QtAudioRecorder::closeMonitor() {
    if (!m_monitor)
        return;
    m_monitor->stop();
    m_monitor.reset();
    m_level = 0;
}

double QtAudioRecorder::peak(const QByteArray& pcm) {
    int loudest = 0;
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    for (qsizetype i = 0; i < pcm.size() / kBytesPerSample; ++i)
        loudest = std::max(loudest, std::abs(int(qFromLittleEndian(samples[i]))));
    return std::min(1.0, loudest / 32767.0);
}

void QtAudioRecorder::measure(const QByteArray& pcm) {
    if (pcm.isEmpty())
        return;
    m_level = peak(pcm);
    m_levelAt = QDateTime::currentMSecsSinceEpoch();
}

double QtAudioRecorder::level() const {
    return QDateTime::currentMSecsSinceEpoch() - m_levelAt > kLevelStaleMs ? 0 : m_level;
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
    checkChosenInput();
    const QAudioDevice d = device();
    co_return !d.isNull() && d.isFormatSupported(wavFormat());
}

QCoro::Task<std::shared_ptr<Recording>> QtAudioRecorder::start(QString path) {
    if (m_source)
        throw ServiceUnavailable(QStringLiteral("Already recording"));
    checkChosenInput();
    const QAudioDevice device = this->device();
    if (device.isNull())
        throw ServiceUnavailable(QStringLiteral("No microphone found"));
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ServiceUnavailable(
            QStringLiteral("Cannot write %1: %2").arg(path, m_file.errorString()));
    m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_file.write(wavHeader(0));
    m_dataBytes = 0;
    // A second stream from the same input can stall the sound server's
    // client library while it opens: the recording feeds the meter instead.
    closeMonitor();
    m_source = std::make_unique<QAudioSource>(device, wavFormat());
    m_input = m_source->start();
    if (!m_input || m_source->error() != QAudio::NoError) {
        m_source.reset();
        m_file.close();
        if (m_monitoring)
            openMonitor();
        throw ServiceUnavailable(QStringLiteral("The microphone could not be opened"));
    }
    QObject::connect(m_input.data(), &QIODevice::readyRead, m_input.data(), [this] { drain(); });
    co_return beginRecording(path);
}

void QtAudioRecorder::drain() {
    if (!m_input)
        return;
    const QByteArray chunk = m_input->readAll();
    measure(chunk);
    m_file.write(chunk);
    m_dataBytes += quint32(chunk.size());
    recorded(chunk);
}

QCoro::Task<RecordingInfo> QtAudioRecorder::stop() {
    if (!m_source)
        throw ServiceUnavailable(QStringLiteral("Not recording"));
    // stop() deletes the device it handed out: take what is buffered first.
    drain();
    endRecording();
    m_source->stop();
    m_source.reset();
    m_file.seek(0);
    m_file.write(wavHeader(m_dataBytes));
    m_file.close();
    if (m_monitoring)
        openMonitor();
    RecordingInfo info;
    info.path = m_file.fileName();
    info.durationMs = qint64(m_dataBytes) * 1000 / (kSampleRate * kBytesPerSample);
    co_return info;
}
