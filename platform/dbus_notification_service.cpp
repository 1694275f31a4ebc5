#include "dbus_notification_service.h"
#include "service_unavailable.h"
#include "services.h"

#include <QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcNotifications, "velorin.notifications")

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Re-check at least this often, so a clock change or a suspended machine
// cannot push a reminder far past its time.
constexpr qint64 kMaxWaitMs = 15 * 60 * 1000;

QTimeZone zoneOf(const QByteArray& id) {
    const QTimeZone z = id.isEmpty() ? QTimeZone::utc() : QTimeZone(id);
    return z.isValid() ? z : QTimeZone::utc();
}

QDBusMessage notifyMessage(const QString& title, const QString& body) {
    QDBusMessage m =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    m << QStringLiteral("Velorin") << uint(0) << QString() << title << body << QStringList()
      << QVariantMap() << int(-1);
    return m;
}

} // namespace

DbusNotificationService::DbusNotificationService(QString storagePath, QObject* parent)
    : QObject(parent), m_path(std::move(storagePath)) {
    if (m_path.isEmpty())
        m_path = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                     .filePath(QStringLiteral("reminders.json"));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &DbusNotificationService::checkDue);
}

QCoro::Task<> DbusNotificationService::initialize() {
    if (!m_loaded) {
        load();
        m_loaded = true;
        checkDue();
    }
    co_return;
}

QCoro::Task<bool> DbusNotificationService::requestPermission() {
    // Alerts can be shown exactly when a notification server answers.
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                    QStringLiteral("GetServerInformation"));
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(m, 3000);
    co_await call;
    co_return !call.isError();
}

QCoro::Task<> DbusNotificationService::show(int, QString title, QString body) {
    QDBusPendingCall call =
        QDBusConnection::sessionBus().asyncCall(notifyMessage(title, body), 5000);
    co_await call;
    if (call.isError())
        throw ServiceUnavailable(
            QStringLiteral("Notifications are not available: %1").arg(call.error().message()));
}

void DbusNotificationService::notify(const Entry& e) {
    // Fire and forget: a reminder that finds no notification server is lost,
    // the next day's is tried again.
    QDBusConnection::sessionBus().asyncCall(notifyMessage(e.title, e.body), 5000);
}

QCoro::Task<> DbusNotificationService::scheduleDaily(int id, QString title, QString body,
                                                     NotificationChannel channel,
                                                     QDateTime firstAt) {
    if (!m_loaded) {
        load();
        m_loaded = true;
    }
    m_entries.removeIf([id](const Entry& e) { return e.id == id; });
    Entry e;
    e.id = id;
    e.title = title;
    e.body = body;
    e.channel = channel;
    e.time = firstAt.time();
    e.zoneId = firstAt.timeZone().id();
    e.next = firstAt;
    m_entries.append(e);
    save();
    rearm();
    co_return;
}

QCoro::Task<> DbusNotificationService::cancel(int id) {
    if (!m_loaded) {
        load();
        m_loaded = true;
    }
    if (m_entries.removeIf([id](const Entry& e) { return e.id == id; }) > 0) {
        save();
        rearm();
    }
    co_return;
}

QCoro::Task<QList<PendingNotification>> DbusNotificationService::pending() {
    QList<PendingNotification> out;
    for (const Entry& e : m_entries)
        out.append({e.id, e.title, e.body});
    co_return out;
}

QDateTime DbusNotificationService::nextAfter(const Entry& e, const QDateTime& now) {
    const QTimeZone z = zoneOf(e.zoneId);
    const QDateTime local = now.toTimeZone(z);
    QDateTime candidate(local.date(), e.time, z);
    if (candidate <= now)
        candidate = QDateTime(local.date().addDays(1), e.time, z);
    return candidate;
}

void DbusNotificationService::checkDue() {
    const QDateTime now = Services::clock().now();
    bool changed = false;
    for (Entry& e : m_entries) {
        if (e.next > now)
            continue;
        // Due, or missed while the app was closed: fire only if it was due
        // today, so a long absence brings one reminder, not a backlog.
        const QTimeZone z = zoneOf(e.zoneId);
        if (e.next.toTimeZone(z).date() == now.toTimeZone(z).date())
            notify(e);
        e.next = nextAfter(e, now);
        changed = true;
    }
    if (changed)
        save();
    rearm();
}

void DbusNotificationService::rearm() {
    m_timer.stop();
    if (m_entries.isEmpty())
        return;
    const QDateTime now = Services::clock().now();
    qint64 wait = kMaxWaitMs;
    for (const Entry& e : m_entries)
        wait = qMin(wait, qMax<qint64>(0, now.msecsTo(e.next)));
    m_timer.start(int(wait));
}

void DbusNotificationService::load() {
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QJsonArray list = QJsonDocument::fromJson(f.readAll()).array();
    m_entries.clear();
    for (const QJsonValue& v : list) {
        const QJsonObject o = v.toObject();
        Entry e;
        e.id = o.value(QStringLiteral("id")).toInt();
        e.title = o.value(QStringLiteral("title")).toString();
        e.body = o.value(QStringLiteral("body")).toString();
        e.channel = {o.value(QStringLiteral("channelId")).toString(),
                     o.value(QStringLiteral("channelName")).toString()};
        e.time = QTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODate);
        e.zoneId = o.value(QStringLiteral("zone")).toString().toUtf8();
        e.next = QDateTime::fromString(o.value(QStringLiteral("next")).toString(), Qt::ISODate)
                     .toTimeZone(zoneOf(e.zoneId));
        if (e.id == 0 || !e.time.isValid() || !e.next.isValid()) {
            qCWarning(lcNotifications) << "Skipping an unreadable stored reminder";
            continue;
        }
        m_entries.append(e);
    }
}

void DbusNotificationService::save() const {
    QJsonArray list;
    for (const Entry& e : m_entries)
        list.append(QJsonObject{{QStringLiteral("id"), e.id},
                                {QStringLiteral("title"), e.title},
                                {QStringLiteral("body"), e.body},
                                {QStringLiteral("channelId"), e.channel.id},
                                {QStringLiteral("channelName"), e.channel.name},
                                {QStringLiteral("time"), e.time.toString(Qt::ISODate)},
                                {QStringLiteral("zone"), QString::fromUtf8(e.zoneId)},
                                {QStringLiteral("next"), e.next.toString(Qt::ISODateWithMs)}});
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly)) {
        qCWarning(lcNotifications) << "Cannot store reminders:" << f.errorString();
        return;
    }
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QJsonDocument(list).toJson(QJsonDocument::Compact));
    if (!f.commit())
        qCWarning(lcNotifications) << "Cannot store reminders:" << f.errorString();
}
