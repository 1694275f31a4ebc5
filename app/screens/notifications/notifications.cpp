#include "notifications.h"
#include "api.h"
#include "navigator.h"

#include <QLocale>
#include <QTime>
#include <algorithm>

NotificationsScreen::NotificationsScreen(QObject* parent) : QObject(parent) {}

int NotificationsScreen::progressInt(const char* key, int fallback) const {
    if (!m_progress)
        return fallback;
    const QJsonValue v = m_progress->value(QLatin1String(key));
    return v.isDouble() ? int(v.toDouble()) : fallback;
}

QString NotificationsScreen::summaryLine() const {
    // Stats that never loaded are no measurement: dashes, not zeros.
    if (!statsLoaded())
        return QStringLiteral("— sentences today • — day streak • — words due");
    return QStringLiteral("%1 / %2 sentences today • %3 day streak • %4 %5 due")
        .arg(todayCount())
        .arg(goal())
        .arg(streakDays())
        .arg(m_due)
        .arg(m_due == 1 ? QStringLiteral("word") : QStringLiteral("words"));
}

double NotificationsScreen::goalFraction() const {
    if (goal() <= 0)
        return 0;
    return std::clamp(double(todayCount()) / double(goal()), 0.0, 1.0);
}

bool NotificationsScreen::systemUsesTwentyFourHour() {
    // The app speaks US English; only a system that writes times without
    // AM/PM asks for the 24-hour form.
    return !QLocale::system()
                .timeFormat(QLocale::ShortFormat)
                .contains(QLatin1Char('a'), Qt::CaseInsensitive);
}

QString NotificationsScreen::_format(int hour, int minute, bool twentyFourHour) {
    const QTime t(hour, minute);
    return twentyFourHour ? t.toString(QStringLiteral("HH:mm"))
                          : QLocale(QLocale::English, QLocale::UnitedStates)
                                .toString(t, QStringLiteral("h:mm AP"));
}

QVariantList NotificationsScreen::rows() const {
    if (!m_settings)
        return {};
    const ReminderSettings& s = *m_settings;
    struct Row {
        const char* title;
        const char* subtitle;
        const char* icon;
        bool on;
        int hour;
        int minute;
    };
    const Row rows[] = {
        {"Daily practice", "A steady reminder to finish your goal", "alarm", s.dailyOn, s.dailyHour,
         s.dailyMinute},
        {"Word review", "Bring difficult words back before they fade", "style", s.reviewOn,
         s.reviewHour, s.reviewMinute},
        {"Streak rescue", "An evening backup when the day is slipping away",
         "local_fire_department", s.rescueOn, s.rescueHour, s.rescueMinute},
    };
    QVariantList out;
    for (const Row& r : rows)
        out.append(QVariantMap{{QStringLiteral("title"), QString::fromUtf8(r.title)},
                               {QStringLiteral("subtitle"), QString::fromUtf8(r.subtitle)},
                               {QStringLiteral("icon"), QString::fromUtf8(r.icon)},
                               {QStringLiteral("on"), r.on},
                               {QStringLiteral("hour"), r.hour},
                               {QStringLiteral("minute"), r.minute},
                               {QStringLiteral("time"), _format(r.hour, r.minute, m_twentyFour)}});
    return out;
}

QCoro::Task<> NotificationsScreen::_load() {
    QPointer<NotificationsScreen> self(this);
    // The requests run together; each is awaited, so none outlives the load.
    auto pendingCall = Reminders::pendingCount();
    auto progressCall = Api::progress(m_userId);
    auto bankCall = Api::wordBank(m_userId);
    bool failed = false;
    int pending = 0;
    QJsonObject progress;
    WordBank bank;
    try {
        pending = co_await std::move(pendingCall);
    } catch (const std::exception&) {
        failed = true;
    }
    try {
        progress = co_await std::move(progressCall);
    } catch (const std::exception&) {
        failed = true;
    }
    try {
        bank = co_await std::move(bankCall);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed)
        pending = co_await Reminders::pendingCount();
    if (!self)
        co_return;
    m_settings = Reminders::settings();
    m_pending = pending;
    m_loading = false;
    if (failed) {
        // The numbers of the last successful load stay.
        m_error = QString::fromUtf8(statsError);
    } else {
        m_progress = progress;
        m_due = int(bank.due.size());
        m_error.reset();
    }
    emit changed();
}

void NotificationsScreen::setOn(int reminder, bool on) {
    if (!m_settings)
        return;
    ReminderSettings::Changes c;
    (reminder == Daily ? c.dailyOn : reminder == Review ? c.reviewOn : c.rescueOn) = on;
    _apply(m_settings->copyWith(c));
}

void NotificationsScreen::pickTime(int reminder, int hour, int minute) {
    if (!m_settings)
        return;
    ReminderSettings::Changes c;
    if (reminder == Daily) {
        c.dailyHour = hour;
        c.dailyMinute = minute;
        c.dailyOn = true;
    } else if (reminder == Review) {
        c.reviewHour = hour;
        c.reviewMinute = minute;
        c.reviewOn = true;
    } else {
        c.rescueHour = hour;
        c.rescueMinute = minute;
        c.rescueOn = true;
    }
    _apply(m_settings->copyWith(c));
}

QCoro::Task<> NotificationsScreen::_apply(ReminderSettings next) {
    QPointer<NotificationsScreen> self(this);
    m_busy = true;
    m_settings = next;
    emit changed();
    const bool applied = co_await Reminders::apply(next);
    const int pending = co_await Reminders::pendingCount();
    if (!self)
        co_return;
    m_pending = pending;
    m_busy = false;
    if (!applied) {
        ReminderSettings::Changes off;
        off.dailyOn = off.reviewOn = off.rescueOn = false;
        m_settings = next.copyWith(off);
        showNotice(QString::fromUtf8(blockedNotice));
    }
    emit changed();
}

QCoro::Task<> NotificationsScreen::_disableAll() {
    QPointer<NotificationsScreen> self(this);
    co_await Reminders::disableAll();
    const ReminderSettings settings = Reminders::settings();
    const int pending = co_await Reminders::pendingCount();
    if (!self)
        co_return;
    m_settings = settings;
    m_pending = pending;
    emit changed();
}

QCoro::Task<> NotificationsScreen::_testNotification() {
    QPointer<NotificationsScreen> self(this);
    const bool granted = co_await Reminders::requestPermission();
    if (!self)
        co_return;
    if (!granted) {
        showNotice(QString::fromUtf8(blockedNotice));
        co_return;
    }
    co_await Reminders::showTest();
    if (self)
        showNotice(QStringLiteral("Test notification sent."));
}
