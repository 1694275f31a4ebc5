#pragma once

#include "clipboard.h"
#include "clock.h"
#include "frame_extractor.h"
#include "media_picker.h"
#include "model_runtime.h"
#include "notification_service.h"
#include "random_source.h"
#include "share_sheet.h"
#include "temp_files.h"

// Temporary files in the system temp directory, created with owner-only access.
class SystemTempFiles : public TempFiles {
public:
    QString directory() const override;
    QString createPrivateFile(const QString& name) override;
};

class QtClipboard : public Clipboard {
public:
    void setText(const QString& text) override;
    QString text() const override;
};

class SystemRandom : public RandomSource {
public:
    int nextInt(int bound) override;
};

class SystemClock : public Clock {
public:
    QDateTime now() const override;
    QByteArray timeZoneId() const override;
};

// Services this build does not offer yet. Each says so; none pretends.
class UnavailableNotificationService : public NotificationService {
public:
    QCoro::Task<> initialize() override;
    QCoro::Task<bool> requestPermission() override;
    QCoro::Task<> show(int id, QString title, QString body) override;
    QCoro::Task<> scheduleDaily(int id, QString title, QString body, QTime at,
                                QByteArray timeZoneId) override;
    QCoro::Task<> cancel(int id) override;
    QCoro::Task<QList<PendingNotification>> pending() override;
};

class UnavailableModelRuntime : public ModelRuntime {
public:
    QCoro::Task<> initialize() override;
    QCoro::Task<> install(QString modelUrl, std::function<void(int)> progress) override;
    QCoro::Task<bool> isInstalled(QString modelUrl) override;
    QCoro::Task<> open(QString modelUrl) override;
    QCoro::Task<QString> chat(QString prompt) override;
    QCoro::Task<QString> generate(QString prompt) override;
    QCoro::Task<> clearHistory() override;
    QCoro::Task<> close() override;
};

class UnavailableMediaPicker : public MediaPicker {
public:
    QCoro::Task<std::optional<QString>> pick(MediaKind kind) override;
};

class UnavailableFrameExtractor : public FrameExtractor {
public:
    QCoro::Task<QString> extractFrame(QString videoPath, qint64 positionMs,
                                      QString imagePath) override;
};

class UnavailableShareSheet : public ShareSheet {
public:
    QCoro::Task<> shareFile(QString path, QString text) override;
};
