#pragma once

#include "audio_player.h"
#include "audio_recorder.h"
#include "service_unavailable.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <chrono>
#include <stdexcept>
#include <utility>

// Writes a short valid WAV on stop, so callers handle a real file.
class FakeAudioRecorder : public AudioRecorder {
public:
    bool permission = true;
    bool failStart = false;
    qint64 durationMs = 1500;
    QString currentPath;
    QStringList started;
    // The input each recording came from; empty is the system default.
    QStringList startedFrom;
    QList<AudioInput> devices;
    double meter = 0;
    bool monitoring = false;

    QCoro::Task<bool> hasPermission() override { co_return permission; }
    QCoro::Task<std::shared_ptr<Recording>> start(QString path) override {
        // Like the real one: a take left running keeps the microphone.
        if (failStart || isRecording())
            throw ServiceUnavailable(QStringLiteral("microphone busy"));
        checkChosenInput();
        currentPath = path;
        fed.clear();
        started.append(path);
        startedFrom.append(input());
        co_return beginRecording(path);
    }
    QCoro::Task<RecordingInfo> stop() override {
        // Like the real one: what the device still buffered goes to the file
        // and to the listener before the recording ends.
        feed(std::exchange(buffered, QByteArray()));
        endRecording();
        QFile f(currentPath);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray("RIFF\0\0\0\0WAVE", 12) + fed);
        RecordingInfo info{currentPath, durationMs};
        currentPath.clear();
        co_return info;
    }
    bool isRecording() const override { return !currentPath.isEmpty(); }
    QList<AudioInput> inputs() const override { return devices; }
    void startMonitor() override { monitoring = true; }
    void stopMonitor() override { monitoring = false; }
    double level() const override { return monitoring || isRecording() ? meter : 0; }

    // The microphone hears `pcm`: it goes to the file and to the recording's
    // listeners as the real recorder hands on what it records.
    void feed(const QByteArray& pcm) {
        if (!isRecording())
            return;
        fed += pcm;
        recorded(pcm);
    }
    QByteArray fed;
    // Heard but not yet handed on when stop() is called.
    QByteArray buffered;

    void plugIn(const QString& id, const QString& name) {
        devices.append({id, name});
        inputsChanged();
    }
    void unplug(const QString& id) {
        devices.removeIf([&](const AudioInput& d) { return d.id == id; });
        inputsChanged();
    }
};

class FakeAudioPlayer : public AudioPlayer {
public:
    QStringList played;
    // What the last file held when it began to play.
    QByteArray lastBytes;
    int stops = 0;
    // Playback lasts this long unless stopped; 0 ends it at once.
    std::chrono::milliseconds playFor{0};
    // A file that cannot be played fails as a broken file would.
    bool fails = false;
    QCoro::Task<> play(QString path) override {
        played.append(path);
        QFile f(path);
        lastBytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        if (fails)
            throw std::runtime_error("cannot play");
        const quint64 mine = ++m_playing;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < playFor.count() && m_playing == mine)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    void stop() override {
        ++stops;
        ++m_playing;
    }

private:
    quint64 m_playing = 0;
};
