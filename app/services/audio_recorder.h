#pragma once

#include <QCoroTask>
#include <QString>

struct RecordingInfo {
    QString path;
    qint64 durationMs = 0;
};

// Records the microphone to a 16 kHz mono 16-bit PCM WAV file.
class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;
    // True when a microphone exists and may be used.
    virtual QCoro::Task<bool> hasPermission() = 0;
    virtual QCoro::Task<> start(QString path) = 0;
    // Finishes the file (header sizes written) and returns what was recorded.
    virtual QCoro::Task<RecordingInfo> stop() = 0;
    virtual bool isRecording() const = 0;
};
