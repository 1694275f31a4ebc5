#pragma once

#include "audio_player.h"
#include "audio_recorder.h"
#include "service_unavailable.h"

#include <QFile>
#include <QStringList>

// Writes a short valid WAV on stop, so callers handle a real file.
class FakeAudioRecorder : public AudioRecorder {
public:
    bool permission = true;
    bool failStart = false;
    qint64 durationMs = 1500;
    QString currentPath;
    QStringList started;

    QCoro::Task<bool> hasPermission() override { co_return permission; }
    QCoro::Task<> start(QString path) override {
        if (failStart)
            throw ServiceUnavailable(QStringLiteral("microphone busy"));
        currentPath = path;
        started.append(path);
        co_return;
    }
    QCoro::Task<RecordingInfo> stop() override {
        QFile f(currentPath);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray("RIFF\0\0\0\0WAVE", 12));
        RecordingInfo info{currentPath, durationMs};
        currentPath.clear();
        co_return info;
    }
    bool isRecording() const override { return !currentPath.isEmpty(); }
};

class FakeAudioPlayer : public AudioPlayer {
public:
    QStringList played;
    int stops = 0;
    QCoro::Task<> play(QString path) override {
        played.append(path);
        co_return;
    }
    void stop() override { ++stops; }
};
