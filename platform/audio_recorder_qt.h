#pragma once

#include "audio_recorder.h"

#include <QFile>
#include <QPointer>
#include <memory>

class QAudioSource;
class QIODevice;

// Microphone to a 16 kHz mono 16-bit PCM WAV file through QAudioSource.
class QtAudioRecorder : public AudioRecorder {
public:
    QtAudioRecorder();
    ~QtAudioRecorder() override;
    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<> start(QString path) override;
    QCoro::Task<RecordingInfo> stop() override;
    bool isRecording() const override { return m_source != nullptr; }

    static QByteArray wavHeader(quint32 dataBytes);

private:
    void drain();

    std::unique_ptr<QAudioSource> m_source;
    QPointer<QIODevice> m_input;
    QFile m_file;
    quint32 m_dataBytes = 0;
};
