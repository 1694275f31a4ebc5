#pragma once

#include "media_picker.h"
#include "navigator.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <memory>
#include <optional>

// State of the capture page: the camera's live picture, then one photo or a
// short recording in a private temporary file. The page closes with that file
// (its opener removes it), with nothing when cancelled, or with the camera's
// failure.
class CaptureScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(CaptureState)
    Q_PROPERTY(bool video MEMBER m_video NOTIFY inputsChanged)
    Q_PROPERTY(Navigator* navigator READ navigator WRITE setNavigator NOTIFY inputsChanged)
    Q_PROPERTY(QObject* videoSink READ videoSink WRITE setVideoSink NOTIFY inputsChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(int elapsedMs READ elapsedMs NOTIFY changed)
    Q_PROPERTY(int maxMs READ maxMs CONSTANT)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString actionText READ actionText NOTIFY changed)
    Q_PROPERTY(bool canShoot READ canShoot NOTIFY changed)

public:
    enum Phase { Starting, Live, Recording, Saving, Closed };
    Q_ENUM(Phase)

    static constexpr int maxVideoMs = 15000;

    explicit CaptureScreen(QObject* parent = nullptr);
    ~CaptureScreen() override;

    // Opens the capture page on the root stack and waits for it to close.
    // Throws with the camera's reason when the camera failed.
    static QCoro::Task<std::optional<PickedMedia>> capture(MediaType type);

    Navigator* navigator() const { return m_navigator; }
    void setNavigator(Navigator* navigator);
    QObject* videoSink() const { return m_sink; }
    void setVideoSink(QObject* sink);
    Phase phase() const { return m_phase; }
    int elapsedMs() const { return m_elapsedMs; }
    int maxMs() const { return maxVideoMs; }
    QString elapsedText() const;
    QString status() const;
    QString actionText() const;
    bool canShoot() const { return m_phase == Live || m_phase == Recording; }
    // The file being written, empty before the first shot.
    QString file() const { return m_file; }

    // Opens the camera; the page calls it once it is shown.
    Q_INVOKABLE void start();
    // The page's main action: the photo, or starting or stopping the recording.
    Q_INVOKABLE void shoot();
    // Leaves without a picture; nothing is left behind.
    Q_INVOKABLE void cancel();

signals:
    void inputsChanged();
    void changed();

private:
    void setPhase(Phase phase);
    void onStarted();
    void onPhotoSaved(const QString& path);
    void onDuration(qint64 ms);
    void onRecordingSaved(const QString& path);
    void fail(const QString& reason);
    bool lateFile(const QString& path);
    void finish(const QVariant& result);
    void dropFile();

    bool m_video = false;
    QPointer<Navigator> m_navigator;
    QPointer<QObject> m_sink;
    Phase m_phase = Starting;
    int m_elapsedMs = 0;
    std::unique_ptr<CameraBackend> m_camera;
    QString m_file;
    QString m_abandoned;
};
