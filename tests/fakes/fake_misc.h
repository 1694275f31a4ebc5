#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include "capture.h"
#include "clipboard.h"
#include "clock.h"
#include "frame_extractor.h"
#include "media_picker.h"
#include "model_runtime.h"
#include "notification_service.h"
#include "random_source.h"
#include "service_unavailable.h"
#include "share_sheet.h"
#include "temp_files.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

class FakeTempFiles : public TempFiles {
public:
    QTemporaryDir dir;
    QString directory() const override { return dir.path(); }
    QString createPrivateFile(const QString& name) override {
        const QString path = QDir(dir.path()).filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path;
    }
};

class FakeClipboard : public Clipboard {
public:
    QString value;
    void setText(const QString& text) override { value = text; }
    QString text() const override { return value; }
};

// Hands out the queued values in turn, then zeros.
class FakeRandom : public RandomSource {
public:
    QList<int> queue;
    int nextInt(int bound) override {
        const int v = queue.isEmpty() ? 0 : queue.takeFirst();
        return bound > 0 ? v % bound : 0;
    }
};

class FakeClock : public Clock {
public:
    QDateTime current = QDateTime(QDate(2026, 12, 15), QTime(9, 0));
    QByteArray zone = "Europe/Berlin";
    QDateTime now() const override { return current; }
    QByteArray timeZoneId() const override { return zone; }
};

class FakeNotificationService : public NotificationService {
public:
    bool permission = true;
    QList<PendingNotification> scheduled;
    QList<PendingNotification> shown;
    QHash<int, QDateTime> firstAt;
    QHash<int, NotificationChannel> channels;
    QList<int> cancelled;
    int initializations = 0;
    bool failInit = false;

    QCoro::Task<> initialize() override {
        ++initializations;
        if (failInit)
            throw ServiceUnavailable(QStringLiteral("no notification server"));
        co_return;
    }
    QCoro::Task<bool> requestPermission() override { co_return permission; }
    QCoro::Task<> show(int id, QString title, QString body) override {
        // Built apart from the call: GCC 12 destroys a braced temporary in a
        // coroutine twice.
        const PendingNotification p{id, title, body};
        shown.append(p);
        co_return;
    }
    QCoro::Task<> scheduleDaily(int id, QString title, QString body, NotificationChannel channel,
                                QDateTime at) override {
        drop(id);
        const PendingNotification p{id, title, body};
        scheduled.append(p);
        firstAt.insert(id, at);
        channels.insert(id, channel);
        co_return;
    }
    QCoro::Task<> cancel(int id) override {
        cancelled.append(id);
        drop(id);
        co_return;
    }
    void drop(int id) {
        scheduled.removeIf([id](const PendingNotification& p) { return p.id == id; });
        firstAt.remove(id);
        channels.remove(id);
    }
    QCoro::Task<QList<PendingNotification>> pending() override {
        // An unshared copy: with GCC 12, a co_return of the member itself left
        // `scheduled` empty once the caller was done with the answer.
        QList<PendingNotification> copy = scheduled;
        copy.detach();
        co_return copy;
    }
};

// Answers from queues; an empty queue or `failOpen` fails like a missing model.
class FakeModelRuntime : public ModelRuntime {
public:
    bool installed = false;
    bool failInit = false;
    int failOpen = 0; // how many opens fail before one succeeds
    int opens = 0;
    QStringList prompts;
    QStringList replies;
    int historyClears = 0;

    QCoro::Task<> initialize() override {
        if (failInit)
            throw ServiceUnavailable(QStringLiteral("no runtime"));
        co_return;
    }
    // Set: the install fails after half the download, with this text.
    std::optional<QString> installFailure;
    bool installFailureIsNoEngine = false; // the runtime has no local engine
    QCoro::Task<> install(QString, std::function<void(int)> progress) override {
        progress(0);
        progress(50);
        if (installFailure) {
            if (installFailureIsNoEngine)
                throw ServiceUnavailable(*installFailure);
            throw std::runtime_error(installFailure->toStdString());
        }
        progress(100);
        installed = true;
        co_return;
    }
    QCoro::Task<bool> isInstalled(QString) override { co_return installed; }
    QCoro::Task<> open(QString) override {
        ++opens;
        if (failOpen > 0) {
            --failOpen;
            throw ServiceUnavailable(QStringLiteral("model missing"));
        }
        co_return;
    }
    QCoro::Task<QString> chat(QString prompt) override {
        prompts.append(prompt);
        if (replies.isEmpty())
            throw ServiceUnavailable(QStringLiteral("no reply"));
        co_return replies.takeFirst();
    }
    QCoro::Task<QString> generate(QString prompt) override { co_return co_await chat(prompt); }
    QCoro::Task<> clearHistory() override {
        ++historyClears;
        co_return;
    }
    QCoro::Task<> close() override { co_return; }
};

// A camera without hardware. It starts, writes a `photoSize` JPEG for a photo
// and a few bytes for a recording, each answer a moment later as a real one
// would; `failOnStart` stands for a refused or missing camera, fail() for one
// lost while in use.
class FakeCameraBackend : public CameraBackend {
public:
    QStringList calls;
    QObject* sink = nullptr;
    QString recordingPath;
    QSize photoSize{2000, 1500};
    std::optional<QString> failOnStart;

    void setVideoSink(QObject* s) override { sink = s; }
    void start() override {
        calls.append(QStringLiteral("start"));
        later([this] {
            if (failOnStart)
                emit failed(*failOnStart);
            else
                emit started();
        });
    }
    void stop() override { calls.append(QStringLiteral("stop")); }
    void capturePhoto(const QString& path) override {
        calls.append(QStringLiteral("photo"));
        later([this, path] {
            QImage image(photoSize, QImage::Format_RGB32);
            image.fill(QColor(30, 120, 200));
            image.save(path, "jpeg");
            emit photoSaved(path);
        });
    }
    void startRecording(const QString& path) override {
        calls.append(QStringLiteral("record"));
        recordingPath = path;
        later([this] { emit recordingStarted(); });
    }
    void stopRecording() override {
        calls.append(QStringLiteral("stopRecording"));
        later([this] {
            QFile f(recordingPath);
            if (f.open(QIODevice::WriteOnly))
                f.write("a recording; the fake extractor does not read it");
            f.close();
            emit recordingSaved(recordingPath);
        });
    }
    // The recorder's clock.
    void recorded(qint64 ms) { emit durationChanged(ms); }
    void fail(const QString& reason) { emit failed(reason); }

private:
    void later(std::function<void()> f) { QTimer::singleShot(0, this, std::move(f)); }
};

// Hands out `next` (a copy of `source` when set, like a camera capture or the
// learner's own file); `failure` makes the pick throw. With `capturePage` a
// camera pick opens the capture page on a FakeCameraBackend, as the real
// picker does with the real camera.
class FakeMediaPicker : public MediaPicker {
public:
    std::optional<PickedMedia> next;
    std::optional<QString> failure;
    QString cameraReason;
    bool capturePage = false;
    std::optional<QString> cameraFailsOnStart;
    QPointer<FakeCameraBackend> camera; // the last one opened
    QList<QPair<MediaSource, MediaType>> asked;
    QString cameraUnavailableReason() override { return cameraReason; }
    std::unique_ptr<CameraBackend> openCamera() override {
        auto c = std::make_unique<FakeCameraBackend>();
        c->failOnStart = cameraFailsOnStart;
        camera = c.get();
        return c;
    }
    QCoro::Task<std::optional<PickedMedia>> pick(MediaSource source, MediaType type) override {
        asked.append({source, type});
        if (failure)
            throw ServiceUnavailable(*failure);
        if (source == MediaSource::Camera && capturePage)
            co_return co_await CaptureScreen::capture(type);
        co_return next;
    }
};

// Writes a small JPEG where it is asked to, unless `fail` is set.
class FakeFrameExtractor : public FrameExtractor {
public:
    QList<qint64> positions;
    QStringList videos;
    bool fail = false;
    QCoro::Task<QString> extractFrame(QString videoPath, qint64 positionMs,
                                      QString imagePath) override {
        positions.append(positionMs);
        videos.append(videoPath);
        if (fail)
            throw std::runtime_error("no frame");
        QImage frame(64, 36, QImage::Format_RGB32);
        frame.fill(Qt::darkCyan);
        frame.save(imagePath, "jpeg");
        co_return imagePath;
    }
};

class FakeShareSheet : public ShareSheet {
public:
    QList<QPair<QString, QString>> shared;
    bool fail = false;
    int holdMs = 0; // how long the sheet stays open
    QStringList shownInFolder;
    bool noFileManager = false;
    bool showInFolder(const QString& path) override {
        if (noFileManager)
            return false;
        shownInFolder.append(path);
        return true;
    }
    QCoro::Task<> shareFile(QString path, QString text) override {
        shared.append({path, text});
        if (holdMs > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(holdMs);
            co_await timer;
        }
        if (fail)
            throw ServiceUnavailable(QStringLiteral("no share sheet"));
    }
};
