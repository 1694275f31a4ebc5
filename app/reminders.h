#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QTimeZone>
#include <optional>

// The learner's three daily reminders: switches and wall-clock times.
struct ReminderSettings {
    Q_GADGET
    Q_PROPERTY(bool dailyOn MEMBER dailyOn)
    Q_PROPERTY(bool reviewOn MEMBER reviewOn)
    Q_PROPERTY(bool rescueOn MEMBER rescueOn)
    Q_PROPERTY(int dailyHour MEMBER dailyHour)
    Q_PROPERTY(int dailyMinute MEMBER dailyMinute)
    Q_PROPERTY(int reviewHour MEMBER reviewHour)
    Q_PROPERTY(int reviewMinute MEMBER reviewMinute)
    Q_PROPERTY(int rescueHour MEMBER rescueHour)
    Q_PROPERTY(int rescueMinute MEMBER rescueMinute)

public:
    bool dailyOn = false;
    bool reviewOn = false;
    bool rescueOn = false;
    int dailyHour = 19;
    int dailyMinute = 0;
    int reviewHour = 12;
    int reviewMinute = 30;
    int rescueHour = 20;
    int rescueMinute = 30;

    // What copyWith changes; every field left empty keeps its value.
    struct Changes {
        std::optional<bool> dailyOn, reviewOn, rescueOn;
        std::optional<int> dailyHour, dailyMinute, reviewHour, reviewMinute, rescueHour,
            rescueMinute;
    };
    ReminderSettings copyWith(const Changes& c) const;
    bool operator==(const ReminderSettings&) const = default;
};

// Daily-practice, word-review and streak-rescue notifications, scheduled on
// the device through the notification service.
class Reminders {
public:
    static constexpr int dailyId = 1;
    static constexpr int reviewId = 2;
    static constexpr int rescueId = 3;
    static constexpr int testId = 99;

    static QCoro::Task<> init();
    static ReminderSettings settings();
    static void saveSettings(const ReminderSettings& s);
    static QCoro::Task<bool> requestPermission();
    static QCoro::Task<bool> apply(ReminderSettings s);
    static QCoro::Task<bool> enableDaily();
    static QCoro::Task<> disable();
    static QCoro::Task<> disableAll();
    static QCoro::Task<> showTest();
    static QCoro::Task<int> pendingCount();

    static QCoro::Task<> _scheduleDaily(int id, QString title, QString body, QString channelId,
                                        QString channelName, int hour, int minute);
    static QDateTime _nextTime(int hour, int minute);

    // The zone reminders are scheduled in (UTC until set up, or when the
    // device's zone cannot be determined).
    static QTimeZone localZone();
    // Forgets the process-wide set-up (tests).
    static void resetForTesting();
};
