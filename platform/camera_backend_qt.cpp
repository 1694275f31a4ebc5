#include "camera_backend_qt.h"

#include <QUrl>
#include <QVideoSink>

QtCameraBackend::QtCameraBackend(const QCameraDevice& device, QObject* parent)
    : CameraBackend(parent), m_device(device), m_camera(device) {
    m_session.setCamera(&m_camera);
    m_session.setImageCapture(&m_imageCapture);
    m_session.setRecorder(&m_recorder);

    connect(&m_camera, &QCamera::activeChanged, this, [this](bool active) {
        if (active)
            emit started();
    });
    connect(&m_camera, &QCamera::errorOccurred, this, [this](QCamera::Error, const QString& text) {
        fail(text.isEmpty() ? QStringLiteral("The camera could not be used.") : text);
    });
    // Unplugged while in use.
    connect(&m_devices, &QMediaDevices::videoInputsChanged, this, [this] {
        if (!QMediaDevices::videoInputs().contains(m_device))
            fail(QStringLiteral("The camera was disconnected."));
    });
    connect(&m_imageCapture, &QImageCapture::imageSaved, this,
            [this](int, const QString& fileName) { emit photoSaved(fileName); });
    connect(&m_imageCapture, &QImageCapture::errorOccurred, this,
            [this](int, QImageCapture::Error, const QString& text) {
                fail(text.isEmpty() ? QStringLiteral("The photo could not be taken.") : text);
            });
    connect(&m_recorder, &QMediaRecorder::durationChanged, this, &CameraBackend::durationChanged);
    connect(&m_recorder, &QMediaRecorder::recorderStateChanged, this,
            [this](QMediaRecorder::RecorderState state) {
                if (state == QMediaRecorder::RecordingState) {
                    emit recordingStarted();
                } else if (state == QMediaRecorder::StoppedState && m_recording && !m_failed) {
                    m_recording = false;
                    emit recordingSaved(m_recorder.actualLocation().toLocalFile());
                }
            });
    connect(&m_recorder, &QMediaRecorder::errorOccurred, this,
            [this](QMediaRecorder::Error, const QString& text) {
                fail(text.isEmpty() ? QStringLiteral("The video could not be recorded.") : text);
            });
}

QtCameraBackend::~QtCameraBackend() {
    m_failed = true; // no signal from a backend being torn down
    stop();
}

void QtCameraBackend::fail(const QString& reason) {
    if (m_failed)
        return;
    m_failed = true;
    emit failed(reason);
}

void QtCameraBackend::setVideoSink(QObject* sink) {
    m_session.setVideoSink(qobject_cast<QVideoSink*>(sink));
}

void QtCameraBackend::start() {
    m_camera.start();
}

void QtCameraBackend::stop() {
    if (m_recorder.recorderState() != QMediaRecorder::StoppedState)
        m_recorder.stop();
    m_camera.stop();
}

void QtCameraBackend::capturePhoto(const QString& path) {
    if (m_imageCapture.captureToFile(path) < 0)
        fail(m_imageCapture.errorString().isEmpty()
                 ? QStringLiteral("The photo could not be taken.")
                 : m_imageCapture.errorString());
}

void QtCameraBackend::startRecording(const QString& path) {
    m_recorder.setOutputLocation(QUrl::fromLocalFile(path));
    m_recording = true;
    m_recorder.record();
}

void QtCameraBackend::stopRecording() {
    m_recorder.stop();
}
