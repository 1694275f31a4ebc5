#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QTime>

struct PendingNotification {
    int id = 0;
    QString title;
    QString body;
};

// Local notifications: immediate ones and daily repeats at a wall-clock time.
class NotificationService {
public:
    virtual ~NotificationService() = default;
    virtual QCoro::Task<> initialize() = 0;
    virtual QCoro::Task<bool> requestPermission() = 0;
    virtual QCoro::Task<> show(int id, QString title, QString body) = 0;
    virtual QCoro::Task<> scheduleDaily(int id, QString title, QString body, QTime at,
                                        QByteArray timeZoneId) = 0;
    virtual QCoro::Task<> cancel(int id) = 0;
    virtual QCoro::Task<QList<PendingNotification>> pending() = 0;
};
