#pragma once

#include "reminders.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>
#include <optional>

// State of the notification settings: today's numbers for context, the three
// reminders with their switches and times, the scheduled count, a test and
// turning everything off.
class NotificationsScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(NotificationsState)
    Q_PROPERTY(QString userId MEMBER m_userId NOTIFY inputsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // Today's numbers came from the server at least once.
    Q_PROPERTY(bool statsLoaded READ statsLoaded NOTIFY changed)
    Q_PROPERTY(bool goalReached READ goalReached NOTIFY changed)
    Q_PROPERTY(QString summaryLine READ summaryLine NOTIFY changed)
    Q_PROPERTY(double goalFraction READ goalFraction NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString scheduledText READ scheduledText NOTIFY changed)
    Q_PROPERTY(bool twentyFourHour READ twentyFourHour CONSTANT)

public:
    enum Reminder { Daily, Review, Rescue };
    Q_ENUM(Reminder)

    static constexpr auto statsError =
        "Could not load practice stats. Notification settings still work.";
    static constexpr auto blockedNotice =
        "Notifications are blocked. Allow them in system settings.";

    explicit NotificationsScreen(QObject* parent = nullptr);

    bool loading() const { return m_loading; }
    bool busy() const { return m_busy; }
    QString errorText() const { return m_error.value_or(QString()); }
    const std::optional<ReminderSettings>& settings() const { return m_settings; }
    int pendingCount() const { return m_pending; }
    int todayCount() const { return progressInt("todayCount", 0); }
    int goal() const { return progressInt("dailyGoal", 10); }
    int streakDays() const { return progressInt("streakDays", 0); }
    int dueCount() const { return m_due; }
    bool statsLoaded() const { return m_progress.has_value(); }
    bool goalReached() const { return statsLoaded() && todayCount() >= goal(); }
    QString summaryLine() const;
    double goalFraction() const;
    // One row per reminder: title, subtitle, icon, on, hour, minute, time text.
    QVariantList rows() const;
    QString scheduledText() const { return QStringLiteral("%1 scheduled").arg(m_pending); }
    bool twentyFourHour() const { return m_twentyFour; }

    // A time of day as the learner's locale writes it (7:00 PM, or 19:00).
    static QString _format(int hour, int minute, bool twentyFourHour);
    static bool systemUsesTwentyFourHour();

    Q_INVOKABLE void load() { _load(); }
    Q_INVOKABLE void setOn(int reminder, bool on);
    // The time picker's answer for a reminder; picking switches it on.
    Q_INVOKABLE void pickTime(int reminder, int hour, int minute);
    Q_INVOKABLE void disableAll() { _disableAll(); }
    Q_INVOKABLE void sendTest() { _testNotification(); }

    QCoro::Task<> _load();
    QCoro::Task<> _apply(ReminderSettings next);
    QCoro::Task<> _disableAll();
    QCoro::Task<> _testNotification();

signals:
    void inputsChanged();
    void changed();

private:
    int progressInt(const char* key, int fallback) const;

    QString m_userId;
    bool m_loading = true;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<ReminderSettings> m_settings;
    int m_pending = 0;
    std::optional<QJsonObject> m_progress;
    int m_due = 0;
    bool m_twentyFour = systemUsesTwentyFourHour();
};
