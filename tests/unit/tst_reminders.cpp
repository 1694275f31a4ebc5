// The reminder scheduler against a fake notification service and clock.
#include "await.h"
#include "fake_services.h"
#include "reminders.h"

#include <QtTest>

class TestReminders : public QObject {
    Q_OBJECT

private:
    FakeServices fakes{};

    void setNow(const char* isoLocal, const QByteArray& zone = "Europe/Berlin") {
        fakes.clock->zone = zone;
        fakes.clock->current = QDateTime::fromString(QString::fromLatin1(isoLocal), Qt::ISODate);
        fakes.clock->current.setTimeZone(QTimeZone(zone));
    }

private slots:
    void init() {
        fakes = FakeServices::install();
        Reminders::resetForTesting();
    }

    void defaultsWhenNothingStored() {
        const ReminderSettings s = Reminders::settings();
        QCOMPARE(s, ReminderSettings{});
        QVERIFY(!s.dailyOn && !s.reviewOn && !s.rescueOn);
        QCOMPARE(QTime(s.dailyHour, s.dailyMinute), QTime(19, 0));
        QCOMPARE(QTime(s.reviewHour, s.reviewMinute), QTime(12, 30));
        QCOMPARE(QTime(s.rescueHour, s.rescueMinute), QTime(20, 30));
    }

    void saveThenReadKeepsTypes() {
        ReminderSettings::Changes c;
        c.reviewOn = true;
        c.reviewHour = 7;
        const ReminderSettings s = ReminderSettings{}.copyWith(c);
        Reminders::saveSettings(s);
        QCOMPARE(fakes.settings->values.value("reviewRemindersOn").metaType().id(),
                 int(QMetaType::Bool));
        QCOMPARE(fakes.settings->values.value("reviewReminderHour").metaType().id(),
                 int(QMetaType::Int));
        QCOMPARE(Reminders::settings(), s);
    }

    void nextTime_data() {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a minute before") << "2026-12-15T18:59:00"
                                         << "2026-12-15T19:00:00";
        QTest::newRow("exactly at the time") << "2026-12-15T19:00:00"
                                             << "2026-12-16T19:00:00";
        QTest::newRow("a second after") << "2026-12-15T19:00:01"
                                        << "2026-12-16T19:00:00";
        QTest::newRow("just after midnight") << "2026-12-16T00:01:00"
                                             << "2026-12-16T19:00:00";
    }
    void nextTime() {
        QFETCH(QString, now);
        QFETCH(QString, expected);
        setNow(now.toLatin1().constData());
        await(Reminders::init());
        const QDateTime next = Reminders::_nextTime(19, 0);
        QCOMPARE(next.timeZone().id(), QByteArray("Europe/Berlin"));
        QCOMPARE(next.toString(Qt::ISODate).left(19), expected);
    }

    void unknownZoneMeansUtc() {
        setNow("2026-12-15T10:00:00", "Nowhere/Atlantis");
        fakes.clock->current = QDateTime(QDate(2026, 12, 15), QTime(10, 0), QTimeZone::utc());
        await(Reminders::init());
        QCOMPARE(Reminders::localZone(), QTimeZone::utc());
        const QDateTime next = Reminders::_nextTime(19, 0);
        QCOMPARE(next, QDateTime(QDate(2026, 12, 15), QTime(19, 0), QTimeZone::utc()));
    }

    void applySchedulesWhatIsOn() {
        setNow("2026-12-15T13:00:00");
        ReminderSettings::Changes c;
        c.dailyOn = true;
        c.rescueOn = true;
        QVERIFY(await(Reminders::apply(ReminderSettings{}.copyWith(c))));
        QCOMPARE(fakes.notifications->cancelled, (QList<int>{1, 2, 3}));
        QCOMPARE(fakes.notifications->scheduled.size(), 2);
        const PendingNotification daily = fakes.notifications->scheduled.at(0);
        QCOMPARE(daily.id, 1);
        QCOMPARE(daily.title, QString("Time to speak English!"));
        QCOMPARE(daily.body, QString("Your daily sentences are waiting. Keep the streak alive."));
        QCOMPARE(fakes.notifications->channels.value(1).id, QString("daily"));
        QCOMPARE(fakes.notifications->channels.value(3).name, QString("Streak rescue"));
        QCOMPARE(fakes.notifications->scheduled.at(1).title, QString("Streak check"));
        QCOMPARE(fakes.notifications->firstAt.value(3).time(), QTime(20, 30));
        QCOMPARE(Reminders::settings().rescueOn, true);
        QCOMPARE(await(Reminders::pendingCount()), 2);
    }

    void applyAllOffNeedsNoPermission() {
        fakes.notifications->permission = false;
        fakes.notifications->scheduled.append({2, "old", "old"});
        QVERIFY(await(Reminders::apply(ReminderSettings{})));
        QCOMPARE(fakes.notifications->cancelled, (QList<int>{1, 2, 3}));
        QVERIFY(fakes.notifications->scheduled.isEmpty());
        QCOMPARE(fakes.settings->getBool("remindersOn"), std::optional<bool>(false));
    }

    void refusedPermissionChangesNothing() {
        ReminderSettings::Changes review;
        review.reviewOn = true;
        const ReminderSettings before = ReminderSettings{}.copyWith(review);
        Reminders::saveSettings(before);
        fakes.notifications->scheduled.append({2, "Review your words", "x"});
        fakes.notifications->permission = false;

        QVERIFY(!await(Reminders::enableDaily()));
        await(Reminders::disable()); // review stays on, so this needs permission too
        QCOMPARE(Reminders::settings(), before);
        QVERIFY(fakes.notifications->cancelled.isEmpty());
        QCOMPARE(fakes.notifications->scheduled.size(), 1);
    }

    void disableAllKeepsTimes() {
        ReminderSettings::Changes c;
        c.dailyOn = true;
        c.dailyHour = 7;
        c.dailyMinute = 45;
        QVERIFY(await(Reminders::apply(ReminderSettings{}.copyWith(c))));
        fakes.notifications->permission = false; // must not be asked
        await(Reminders::disableAll());
        const ReminderSettings s = Reminders::settings();
        QVERIFY(!s.dailyOn);
        QCOMPARE(QTime(s.dailyHour, s.dailyMinute), QTime(7, 45));
        QCOMPARE(await(Reminders::pendingCount()), 0);
    }

    void pendingCountIgnoresOtherIds() {
        await(Reminders::showTest());
        QCOMPARE(fakes.notifications->shown.size(), 1);
        QCOMPARE(fakes.notifications->shown.at(0).id, 99);
        QCOMPARE(fakes.notifications->shown.at(0).title, QString("Velorin reminder"));
        fakes.notifications->scheduled.append({99, "Velorin reminder", "x"});
        fakes.notifications->scheduled.append({7, "someone else", "x"});
        fakes.notifications->scheduled.append({1, "Time to speak English!", "x"});
        QCOMPARE(await(Reminders::pendingCount()), 1);
    }

    void initRunsOnceButRetriesAFailure() {
        fakes.notifications->failInit = true;
        QVERIFY_THROWS_EXCEPTION(ServiceUnavailable, await(Reminders::pendingCount()));
        fakes.notifications->failInit = false;
        QCOMPARE(await(Reminders::pendingCount()), 0);
        await(Reminders::showTest());
        QCOMPARE(fakes.notifications->initializations, 2);
    }
};

QTEST_GUILESS_MAIN(TestReminders)
#include "tst_reminders.moc"
