#pragma once

#include "audio_recorder.h"

#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <memory>

class QAudioDevice;
class QAudioSource;
class QIODevice;
class QMediaDevices;

// Microphone to a 16 kHz mono 16-bit PCM WAV file through QAudioSource.
class QtAudioRecorder : public AudioRecorder {
public:
    QtAudioRecorder();
    ~QtAudioRecorder() override;
    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<std::shared_ptr<Recording>> start(QString path) override;
    QCoro::Task<RecordingInfo> stop() override;
    bool isRecording() const override { return m_source != nullptr; }
    QList<AudioInput> inputs() const override;
    void startMonitor() override;
    void stopMonitor() override;
    double level() const override;

    static QByteArray wavHeader(quint32 dataBytes);
    // The loudest sample of 16-bit PCM, 0..1.
    static double peak(const QByteArray& pcm);

protected:
    void inputChosen() override;

private:
    QAudioDevice device() const;
    void drain();
    void watchInputs();
    void pollInputs();
    static QStringList ids(const QList<AudioInput>& list);
    void openMonitor();
    void closeMonitor();
    void measure(const QByteArray& pcm);

    static constexpr int kWatchDelayMs = 2000;
    std::unique_ptr<QMediaDevices> m_devices;
    QTimer m_poll;
    QStringList m_known;
    std::unique_ptr<QAudioSource> m_monitor;
    QPointer<QIODevice> m_monitorInput;
    bool m_monitoring = false;
    double m_level = 0;
    qint64 m_levelAt = 0;
    std::unique_ptr<QAudioSource> m_source;
    QPointer<QIODevice> m_input;
    QFile m_file;
    quint32 m_dataBytes = 0;
};
