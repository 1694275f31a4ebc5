#include "capture.h"
#include "service_unavailable.h"
#include "services.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString minutes(qint64 ms) {
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

const QString kPath = QStringLiteral("path");
const QString kError = QStringLiteral("error");

} // namespace

CaptureScreen::CaptureScreen(QObject* parent) : QObject(parent) {}

CaptureScreen::~CaptureScreen() {
    if (m_camera)
        m_camera->disconnect(this);
    // Closed by someone else (the stack emptied, the window went): the
    // half-made file is nobody's.
    if (m_phase != Closed)
        dropFile();
    if (m_camera)
        m_camera->stop();
}

QCoro::Task<std::optional<PickedMedia>> CaptureScreen::capture(MediaType type) {
    QPointer<Navigator> nav = navigatorKey;
    if (!nav)
        throw ServiceUnavailable(QStringLiteral("There is no window to show the camera in."));
    QVariantMap inputs{{QStringLiteral("video"), type == MediaType::Video},
                       {QStringLiteral("navigator"), QVariant::fromValue(nav.data())}};
    auto push = nav->push(QStringLiteral("CaptureScreen"), inputs);
    const QVariantMap answer = (co_await std::move(push)).toMap();
    if (answer.contains(kError))
        throw ServiceUnavailable(answer.value(kError).toString());
    const QString path = answer.value(kPath).toString();
    if (path.isEmpty())
        co_return std::nullopt;
    co_return PickedMedia{path, true};
}

void CaptureScreen::setNavigator(Navigator* navigator) {
    m_navigator = navigator;
    emit inputsChanged();
}

void CaptureScreen::setVideoSink(QObject* sink) {
    m_sink = sink;
    if (m_camera)
        m_camera->setVideoSink(sink);
    emit inputsChanged();
}

QString CaptureScreen::elapsedText() const {
    return QStringLiteral("%1 / %2").arg(minutes(m_elapsedMs), minutes(maxVideoMs));
}

QString CaptureScreen::status() const {
    switch (m_phase) {
    case Starting:
        return QStringLiteral("Starting the camera…");
    case Live:
        return m_video ? QStringLiteral("Camera ready. Recordings stop after %1 seconds.")
                             .arg(maxVideoMs / 1000)
                       : QStringLiteral("Camera ready.");
    case Recording:
        // The time is on the picture already (the badge and the bar).
        return QStringLiteral("Recording — stop when you are done.");
    case Saving:
        return m_video ? QStringLiteral("Saving the video…") : QStringLiteral("Saving the photo…");
    case Closed:
        break;
    }
    return {};
}

QString CaptureScreen::actionText() const {
    if (!m_video)
        return QStringLiteral("Take photo");
    return m_phase == Recording ? QStringLiteral("Stop recording")
                                : QStringLiteral("Start recording");
}

void CaptureScreen::setPhase(Phase phase) {
    m_phase = phase;
    emit changed();
}

void CaptureScreen::start() {
    if (m_camera || m_phase != Starting)
        return;
    try {
        m_camera = Services::mediaPicker().openCamera();
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
        return;
    }
    if (!m_camera) {
        fail(QStringLiteral("No camera was found on this computer."));
        return;
    }
    CameraBackend* camera = m_camera.get();
    connect(camera, &CameraBackend::started, this, &CaptureScreen::onStarted);
    connect(camera, &CameraBackend::photoSaved, this, &CaptureScreen::onPhotoSaved);
    connect(camera, &CameraBackend::durationChanged, this, &CaptureScreen::onDuration);
    connect(camera, &CameraBackend::recordingSaved, this, &CaptureScreen::onRecordingSaved);
    connect(camera, &CameraBackend::failed, this, &CaptureScreen::fail);
    camera->setVideoSink(m_sink);
    camera->start();
}

void CaptureScreen::onStarted() {
    if (m_phase == Starting)
        setPhase(Live);
}

void CaptureScreen::shoot() {
    if (!canShoot())
        return;
    if (m_phase == Recording) {
        setPhase(Saving);
        m_camera->stopRecording();
        return;
    }
    const QString name = QStringLiteral("velorin-capture-%1.%2")
                             .arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(m_video ? QStringLiteral("mp4") : QStringLiteral("jpg"));
    try {
        m_file = Services::tempFiles().createPrivateFile(name);
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
        return;
    }
    if (m_video) {
        m_elapsedMs = 0;
        setPhase(Recording);
        m_camera->startRecording(m_file);
    } else {
        setPhase(Saving);
        m_camera->capturePhoto(m_file);
    }
}

void CaptureScreen::onPhotoSaved(const QString& path) {
    if (lateFile(path) || m_phase != Saving || m_video)
        return;
    if (path != m_file) {
        dropFile();
        m_file = path;
    }
    finish(QVariantMap{{kPath, m_file}});
}

void CaptureScreen::onDuration(qint64 ms) {
    if (m_phase != Recording)
        return;
    m_elapsedMs = int(qMin(ms, qint64(maxVideoMs)));
    emit changed();
    if (ms >= maxVideoMs)
        shoot();
}

void CaptureScreen::onRecordingSaved(const QString& path) {
    if (lateFile(path) || (m_phase != Saving && m_phase != Recording))
        return;
    if (!path.isEmpty() && path != m_file) {
        dropFile();
        m_file = path;
    }
    finish(QVariantMap{{kPath, m_file}});
}

bool CaptureScreen::lateFile(const QString& path) {
    if (m_phase != Closed)
        return false;
    // Finished writing after the page gave up on it (a recorder may have
    // changed the name's extension).
    const QFileInfo late(path);
    const QFileInfo abandoned(m_abandoned);
    if (!m_abandoned.isEmpty() && late.dir() == abandoned.dir() &&
        late.completeBaseName() == abandoned.completeBaseName())
        QFile::remove(path);
    return true;
}

void CaptureScreen::fail(const QString& reason) {
    if (m_phase == Closed)
        return;
    m_abandoned = m_file;
    dropFile();
    finish(QVariantMap{{kError, reason.isEmpty() ? QStringLiteral("The camera failed.") : reason}});
}

void CaptureScreen::cancel() {
    if (m_phase == Closed)
        return;
    m_abandoned = m_file;
    dropFile();
    finish(QVariant());
}

void CaptureScreen::finish(const QVariant& result) {
    setPhase(Closed);
    if (m_camera)
        m_camera->stop();
    Navigator* nav = m_navigator ? m_navigator.data() : navigatorKey.data();
    if (nav)
        nav->pop(result);
}

void CaptureScreen::dropFile() {
    if (!m_file.isEmpty())
        QFile::remove(m_file);
    m_file.clear();
}
