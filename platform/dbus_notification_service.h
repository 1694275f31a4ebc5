#pragma once

#include "notification_service.h"

#include <QObject>
#include <QTimeZone>
#include <QTimer>

// Notifications on a Linux desktop: shown through the session bus's
// org.freedesktop.Notifications; daily repeats kept by our own scheduler,
// persisted to a private file so they survive restarts. A reminder missed
// while the app was closed fires once if the app starts later that same day.
class DbusNotificationService : public QObject, public NotificationService {
    Q_OBJECT
public:
    explicit DbusNotificationService(QString storagePath = {}, QObject* parent = nullptr);

    QCoro::Task<> initialize() override;
    QCoro::Task<bool> requestPermission() override;
    QCoro::Task<> show(int id, QString title, QString body) override;
    QCoro::Task<> scheduleDaily(int id, QString title, QString body, NotificationChannel channel,
                                QDateTime firstAt) override;
    QCoro::Task<> cancel(int id) override;
    QCoro::Task<QList<PendingNotification>> pending() override;

    // Shows what is due now and moves each to its next day; the timer calls it.
    void checkDue();

    struct Entry {
        int id = 0;
        QString title;
        QString body;
        NotificationChannel channel;
        QTime time;
        QByteArray zoneId;
        QDateTime next;
    };
    const QList<Entry>& entries() const { return m_entries; }

private:
    void load();
    void save() const;
    void rearm();
    void notify(const Entry& e);
    static QDateTime nextAfter(const Entry& e, const QDateTime& now);

    QString m_path;
    QList<Entry> m_entries;
    QTimer m_timer;
    bool m_loaded = false;
};
