#include "reminders.h"
#include "services.h"

namespace {

bool s_timeZoneReady = false;
bool s_initialized = false;
QTimeZone& zone() {
    static QTimeZone z = QTimeZone::utc();
    return z;
}

struct ReminderText {
    int id;
    const char* channelId;
    const char* channelName;
    const char* title;
    const char* body;
};

constexpr ReminderText kDaily{1, "daily", "Daily practice", "Time to speak English!",
                              "Your daily sentences are waiting. Keep the streak alive."};
constexpr ReminderText kReview{2, "review", "Word review", "Review your words",
                               "A few difficult words are ready for another pass."};
constexpr ReminderText kRescue{3, "rescue", "Streak rescue", "Streak check",
                               "Do one short practice before the day ends."};

SettingsStore& store() {
    return Services::settings();
}

QCoro::Task<> schedule(const ReminderText& r, int hour, int minute) {
    auto task = Reminders::_scheduleDaily(r.id, QString::fromUtf8(r.title),
                                          QString::fromUtf8(r.body), QString::fromUtf8(r.channelId),
                                          QString::fromUtf8(r.channelName), hour, minute);
    co_await std::move(task);
}

} // namespace

ReminderSettings ReminderSettings::copyWith(const Changes& c) const {
    ReminderSettings s = *this;
    s.dailyOn = c.dailyOn.value_or(dailyOn);
    s.reviewOn = c.reviewOn.value_or(reviewOn);
    s.rescueOn = c.rescueOn.value_or(rescueOn);
    s.dailyHour = c.dailyHour.value_or(dailyHour);
    s.dailyMinute = c.dailyMinute.value_or(dailyMinute);
    s.reviewHour = c.reviewHour.value_or(reviewHour);
    s.reviewMinute = c.reviewMinute.value_or(reviewMinute);
    s.rescueHour = c.rescueHour.value_or(rescueHour);
    s.rescueMinute = c.rescueMinute.value_or(rescueMinute);
    return s;
}

QTimeZone Reminders::localZone() {
    return zone();
}

void Reminders::resetForTesting() {
    s_timeZoneReady = false;
    s_initialized = false;
    zone() = QTimeZone::utc();
}

QCoro::Task<> Reminders::init() {
    if (s_initialized)
        co_return;
    if (!s_timeZoneReady) {
        const QByteArray id = Services::clock().timeZoneId();
        const QTimeZone device = id.isEmpty() ? QTimeZone() : QTimeZone(id);
        if (device.isValid())
            zone() = device;
        s_timeZoneReady = true;
    }
    co_await Services::notifications().initialize();
    s_initialized = true;
}

ReminderSettings Reminders::settings() {
    const ReminderSettings d;
    ReminderSettings s;
    s.dailyOn = store().getBool(QStringLiteral("remindersOn")).value_or(d.dailyOn);
    s.reviewOn = store().getBool(QStringLiteral("reviewRemindersOn")).value_or(d.reviewOn);
    s.rescueOn = store().getBool(QStringLiteral("streakRescueOn")).value_or(d.rescueOn);
    s.dailyHour = store().getInt(QStringLiteral("reminderHour")).value_or(d.dailyHour);
    s.dailyMinute = store().getInt(QStringLiteral("reminderMinute")).value_or(d.dailyMinute);
    s.reviewHour = store().getInt(QStringLiteral("reviewReminderHour")).value_or(d.reviewHour);
    s.reviewMinute =
        store().getInt(QStringLiteral("reviewReminderMinute")).value_or(d.reviewMinute);
    s.rescueHour = store().getInt(QStringLiteral("streakRescueHour")).value_or(d.rescueHour);
    s.rescueMinute = store().getInt(QStringLiteral("streakRescueMinute")).value_or(d.rescueMinute);
    return s;
}

void Reminders::saveSettings(const ReminderSettings& s) {
    store().setBool(QStringLiteral("remindersOn"), s.dailyOn);
    store().setBool(QStringLiteral("reviewRemindersOn"), s.reviewOn);
    store().setBool(QStringLiteral("streakRescueOn"), s.rescueOn);
    store().setInt(QStringLiteral("reminderHour"), s.dailyHour);
    store().setInt(QStringLiteral("reminderMinute"), s.dailyMinute);
    store().setInt(QStringLiteral("reviewReminderHour"), s.reviewHour);
    store().setInt(QStringLiteral("reviewReminderMinute"), s.reviewMinute);
    store().setInt(QStringLiteral("streakRescueHour"), s.rescueHour);
    store().setInt(QStringLiteral("streakRescueMinute"), s.rescueMinute);
}

QCoro::Task<bool> Reminders::requestPermission() {
    co_await init();
    co_return co_await Services::notifications().requestPermission();
}

QCoro::Task<bool> Reminders::apply(ReminderSettings s) {
    co_await init();
    if (s.dailyOn || s.reviewOn || s.rescueOn) {
        const bool granted = co_await requestPermission();
        if (!granted)
            co_return false;
    }
    saveSettings(s);
    for (int id : {dailyId, reviewId, rescueId})
        co_await Services::notifications().cancel(id);
    if (s.dailyOn)
        co_await schedule(kDaily, s.dailyHour, s.dailyMinute);
    if (s.reviewOn)
        co_await schedule(kReview, s.reviewHour, s.reviewMinute);
    if (s.rescueOn)
        co_await schedule(kRescue, s.rescueHour, s.rescueMinute);
    co_return true;
}

QCoro::Task<bool> Reminders::enableDaily() {
    ReminderSettings::Changes on;
    on.dailyOn = true;
    co_return co_await apply(settings().copyWith(on));
}

QCoro::Task<> Reminders::disable() {
    ReminderSettings::Changes off;
    off.dailyOn = false;
    co_await apply(settings().copyWith(off));
}

QCoro::Task<> Reminders::disableAll() {
    co_await init();
    store().setBool(QStringLiteral("remindersOn"), false);
    store().setBool(QStringLiteral("reviewRemindersOn"), false);
    store().setBool(QStringLiteral("streakRescueOn"), false);
    for (int id : {dailyId, reviewId, rescueId})
        co_await Services::notifications().cancel(id);
}

QCoro::Task<> Reminders::showTest() {
    co_await init();
    co_await Services::notifications().show(
        testId, QStringLiteral("Velorin reminder"),
        QStringLiteral("This is what your practice nudge will look like."));
}

QCoro::Task<int> Reminders::pendingCount() {
    co_await init();
    const QList<PendingNotification> pending = co_await Services::notifications().pending();
    int n = 0;
    for (const PendingNotification& p : pending)
        if (p.id == dailyId || p.id == reviewId || p.id == rescueId)
            ++n;
    co_return n;
}

QCoro::Task<> Reminders::_scheduleDaily(int id, QString title, QString body, QString channelId,
                                        QString channelName, int hour, int minute) {
    const QDateTime first = _nextTime(hour, minute);
    // Built apart from the co_await: GCC 12 destroys a braced temporary inside
    // a co_await expression twice.
    const NotificationChannel channel{channelId, channelName};
    auto task = Services::notifications().scheduleDaily(id, title, body, channel, first);
    co_await std::move(task);
}

QDateTime Reminders::_nextTime(int hour, int minute) {
    const QDateTime now = Services::clock().now().toTimeZone(zone());
    const QDateTime today(now.date(), QTime(hour, minute, 0), zone());
    if (today > now)
        return today;
    return today.addSecs(86400);
}
