// The desktop notification service against a notification server that this
// test owns on the session bus, with a fake clock driving the daily scheduler.
#include "await.h"
#include "dbus_notification_service.h"
#include "fake_services.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTemporaryDir>
#include <QtTest>

// Records every Notify call, as a desktop's notification server would receive it.
class RecordingServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString&,
                const QStringList&, const QVariantMap&, int) {
        summaries.append(summary);
        return uint(summaries.size());
    }
    QString GetServerInformation(QString& vendor, QString& version, QString& spec) {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        spec = QStringLiteral("1.2");
        return QStringLiteral("recorder");
    }
};

class TestDbusNotifications : public QObject {
    Q_OBJECT

private:
    FakeServices fakes{};
    RecordingServer server;
    QTemporaryDir dir;
    bool owned = false;

    QString store() const { return dir.filePath("reminders.json"); }
    void at(const QDate& d, const QTime& t) {
        fakes.clock->current = QDateTime(d, t, QTimeZone("Europe/Berlin"));
    }
    QDateTime berlin(const QDate& d, const QTime& t) const {
        return QDateTime(d, t, QTimeZone("Europe/Berlin"));
    }

private slots:
    void initTestCase() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("needs a D-Bus session bus (run inside scripts/session.sh)");
        QVERIFY(bus.registerObject("/org/freedesktop/Notifications", &server,
                                   QDBusConnection::ExportAllSlots));
    }

    void init() {
        fakes = FakeServices::install();
        server.summaries.clear();
        QFile::remove(store());
        QDBusConnection::sessionBus().registerService("org.freedesktop.Notifications");
    }

    void permissionFollowsTheServer() {
        DbusNotificationService service(store());
        QVERIFY(await(service.requestPermission()));
        QVERIFY(QDBusConnection::sessionBus().unregisterService("org.freedesktop.Notifications"));
        QVERIFY(!await(service.requestPermission()));
        QVERIFY_THROWS_EXCEPTION(ServiceUnavailable, await(service.show(99, "t", "b")));
    }

    void showReachesTheServer() {
        DbusNotificationService service(store());
        await(service.show(99, "Velorin reminder", "body"));
        QTRY_COMPARE(server.summaries, QStringList{"Velorin reminder"});
    }

    void firesAtTheTimeThenDaily() {
        at(QDate(2026, 12, 15), QTime(18, 0));
        DbusNotificationService service(store());
        await(service.initialize());
        await(service.scheduleDaily(1, "Time to speak English!", "b", {"daily", "Daily practice"},
                                    berlin(QDate(2026, 12, 15), QTime(19, 0))));
        service.checkDue();
        QTest::qWait(100);
        QVERIFY(server.summaries.isEmpty());
        at(QDate(2026, 12, 15), QTime(19, 0, 1));
        service.checkDue();
        QTRY_COMPARE(server.summaries.size(), 1);
        QCOMPARE(service.entries().at(0).next, berlin(QDate(2026, 12, 16), QTime(19, 0)));
        service.checkDue(); // not due again the same day
        QTest::qWait(100);
        QCOMPARE(server.summaries.size(), 1);
    }

    void missedReminder_data() {
        QTest::addColumn<QDate>("startDay");
        QTest::addColumn<int>("expectedFired");
        QTest::newRow("later the same day: once") << QDate(2026, 12, 15) << 1;
        QTest::newRow("two days later: none") << QDate(2026, 12, 17) << 0;
    }
    void missedReminder() {
        QFETCH(QDate, startDay);
        QFETCH(int, expectedFired);
        at(QDate(2026, 12, 15), QTime(9, 0));
        {
            DbusNotificationService first(store());
            await(first.scheduleDaily(2, "Review your words", "b", {"review", "Word review"},
                                      berlin(QDate(2026, 12, 15), QTime(12, 30))));
        } // the app closes before 12:30
        at(startDay, QTime(21, 0));
        DbusNotificationService second(store());
        await(second.initialize());
        QCOMPARE(await(second.pending()).size(), 1);
        QTest::qWait(200);
        QCOMPARE(server.summaries.size(), expectedFired);
        QCOMPARE(second.entries().at(0).next, berlin(startDay.addDays(1), QTime(12, 30)));
        // Restarting again the same day does not repeat it.
        DbusNotificationService third(store());
        await(third.initialize());
        QTest::qWait(200);
        QCOMPARE(server.summaries.size(), expectedFired);
    }

    void cancelForgetsAcrossRestarts() {
        at(QDate(2026, 12, 15), QTime(9, 0));
        {
            DbusNotificationService s(store());
            await(s.scheduleDaily(3, "Streak check", "b", {"rescue", "Streak rescue"},
                                  berlin(QDate(2026, 12, 15), QTime(20, 30))));
            await(s.scheduleDaily(1, "Time", "b", {"daily", "Daily practice"},
                                  berlin(QDate(2026, 12, 15), QTime(19, 0))));
            await(s.cancel(3));
        }
        QCOMPARE(QFile(store()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        DbusNotificationService again(store());
        await(again.initialize());
        const auto pending = await(again.pending());
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending.at(0).id, 1);
    }
};

QTEST_GUILESS_MAIN(TestDbusNotifications)
#include "tst_dbus_notifications.moc"
