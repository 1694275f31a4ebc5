#pragma once

#include <QObject>
#include <QString>

// One open camera: a live picture for a viewfinder, a photo or a recording
// written to a file. Every answer comes back as a signal; after `failed`
// nothing more is to be expected of it.
class CameraBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Where the live picture goes: a VideoOutput's videoSink (or nothing).
    virtual void setVideoSink(QObject* sink) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void capturePhoto(const QString& path) = 0;
    virtual void startRecording(const QString& path) = 0;
    virtual void stopRecording() = 0;

signals:
    void started();
    void photoSaved(const QString& path);
    void recordingStarted();
    void durationChanged(qint64 ms);
    // The recording is complete; `path` may differ from the one asked for
    // when the recorder chose its own file name extension.
    void recordingSaved(const QString& path);
    void failed(const QString& reason);
};
