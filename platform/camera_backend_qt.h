#pragma once

#include "camera_backend.h"

#include <QCamera>
#include <QCameraDevice>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaRecorder>

// The default camera through Qt Multimedia. Recordings carry no sound: only a
// still frame of them is used, and the microphone stays untouched.
class QtCameraBackend : public CameraBackend {
    Q_OBJECT
public:
    explicit QtCameraBackend(const QCameraDevice& device, QObject* parent = nullptr);
    ~QtCameraBackend() override;

    void setVideoSink(QObject* sink) override;
    void start() override;
    void stop() override;
    void capturePhoto(const QString& path) override;
    void startRecording(const QString& path) override;
    void stopRecording() override;

private:
    void fail(const QString& reason);

    QCameraDevice m_device;
    QMediaDevices m_devices;
    QCamera m_camera;
    QImageCapture m_imageCapture;
    QMediaRecorder m_recorder;
    QMediaCaptureSession m_session;
    bool m_recording = false;
    bool m_failed = false;
};
