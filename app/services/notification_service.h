#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

struct PendingNotification {
    int id = 0;
    QString title;
    QString body;
};

// Where a platform that groups notifications files one.
struct NotificationChannel {
    QString id;
    QString name;
};

// Local notifications: immediate ones and daily repeats at a wall-clock time.
class NotificationService {
public:
    virtual ~NotificationService() = default;
    virtual QCoro::Task<> initialize() = 0;
    // True when alerts (with sound) may be shown.
    virtual QCoro::Task<bool> requestPermission() = 0;
    virtual QCoro::Task<> show(int id, QString title, QString body) = 0;
    // Fires first at `firstAt` (a time in a zone) and then every day when the
    // wall-clock time in that zone matches again. Replaces a pending `id`.
    virtual QCoro::Task<> scheduleDaily(int id, QString title, QString body,
                                        NotificationChannel channel, QDateTime firstAt) = 0;
    virtual QCoro::Task<> cancel(int id) = 0;
    virtual QCoro::Task<QList<PendingNotification>> pending() = 0;
};
