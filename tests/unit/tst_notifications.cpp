// The notification settings' state against the fake notification service
// and a scripted server: the summary with and without the server, picking a
// time, turning everything off, the test notification and refused permission.
#include "api.h"
#include "await.h"
#include "notifications.h"
#include "screen_rig.h"

#include <QtTest>

class TestNotifications : public QObject, ScreenRig {
    Q_OBJECT

    std::unique_ptr<NotificationsScreen> loaded() {
        auto s = std::make_unique<NotificationsScreen>();
        s->setProperty("userId", "u1");
        await(s->_load());
        return s;
    }
    void serve(const QByteArray& progress, bool oneDue = false) {
        server->route("/api/progress/", 200, progress);
        server->route("/api/wordbank/", 200,
                      oneDue ? R"({"total":4,"due":[{"word":"a"}],"starred":[]})"
                             : R"({"total":4,"due":[{"word":"a"},{"word":"b"}],"starred":[]})");
    }

private slots:
    void init() {
        setUpScreen();
        Reminders::resetForTesting();
    }
    void cleanup() { tearDownScreen(); }

    void summary_data() {
        QTest::addColumn<QByteArray>("progress"); // empty: no server
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("reached");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<bool>("error");
        // Stats that failed to load show as not measured, never as zeros.
        QTest::newRow("no server")
            << QByteArray() << QString::fromUtf8("— sentences today • — day streak • — words due")
            << false << 0.0 << true;
        QTest::newRow("goal 0") << QByteArray(R"({"todayCount":0,"dailyGoal":0,"streakDays":3})")
                                << QString::fromUtf8(
                                       "0 / 0 sentences today • 3 day streak • 2 words due")
                                << true << 0.0 << false;
        QTest::newRow("above the goal")
            << QByteArray(R"({"todayCount":14.6,"dailyGoal":10,"streakDays":null})")
            << QString::fromUtf8("14 / 10 sentences today • 0 day streak • 2 words due") << true
            << 1.0 << false;
        QTest::newRow("halfway") << QByteArray(R"({"todayCount":5,"dailyGoal":10})")
                                 << QString::fromUtf8(
                                        "5 / 10 sentences today • 0 day streak • 2 words due")
                                 << false << 0.5 << false;
        QTest::newRow("one of each")
            << QByteArray(R"({"todayCount":1,"dailyGoal":10,"streakDays":1})")
            << QString::fromUtf8("1 / 10 sentences today • 1 day streak • 1 word due") << false
            << 0.1 << false;
    }
    void summary() {
        QFETCH(QByteArray, progress);
        QFETCH(bool, error);
        if (progress.isEmpty())
            serverDown();
        else
            serve(progress, QByteArray(QTest::currentDataTag()) == "one of each");
        auto s = loaded();
        QVERIFY(!s->loading());
        QTEST(s->summaryLine(), "line");
        QCOMPARE(s->statsLoaded(), !error);
        QTEST(s->goalReached(), "reached");
        QTEST(s->goalFraction(), "fraction");
        QCOMPARE(s->errorText(),
                 error ? QString("Could not load practice stats. Notification settings still work.")
                       : QString());
        QCOMPARE(s->rows().size(), 3); // the reminders work either way
    }

    void refreshKeepsTheLastNumbers() {
        serve(R"({"todayCount":5,"dailyGoal":10,"streakDays":2})");
        auto s = loaded();
        serverDown();
        await(s->_load());
        QVERIFY(!s->errorText().isEmpty());
        QCOMPARE(s->summaryLine(),
                 QString::fromUtf8("5 / 10 sentences today • 2 day streak • 2 words due"));
    }

    void pickingATimeSwitchesTheReminderOn() {
        serve("{}");
        auto s = loaded();
        QCOMPARE(s->pendingCount(), 0);
        s->pickTime(NotificationsScreen::Review, 7, 45);
        QVERIFY(waitUntil([&] { return !s->busy(); }));
        QVERIFY(s->settings()->reviewOn);
        QCOMPARE(s->settings()->reviewHour, 7);
        QCOMPARE(s->settings()->reviewMinute, 45);
        QCOMPARE(Reminders::settings().reviewOn, true);
        QCOMPARE(s->pendingCount(), 1);
        QCOMPARE(fakes.notifications->scheduled.size(), 1);
        QCOMPARE(s->rows().at(1).toMap().value("on").toBool(), true);
    }

    void turnOffAllKeepsTheTimes() {
        serve("{}");
        auto s = loaded();
        s->pickTime(NotificationsScreen::Daily, 18, 15);
        s->setOn(NotificationsScreen::Rescue, true);
        QVERIFY(waitUntil([&] { return !s->busy() && s->pendingCount() == 2; }));
        await(s->_disableAll());
        QCOMPARE(s->pendingCount(), 0);
        QCOMPARE(s->scheduledText(), QString("0 scheduled"));
        QVERIFY(!s->settings()->dailyOn && !s->settings()->reviewOn && !s->settings()->rescueOn);
        QCOMPARE(s->settings()->dailyHour, 18);
        QCOMPARE(s->settings()->dailyMinute, 15);
    }

    void testNotificationLeavesTheCount() {
        serve("{}");
        auto s = loaded();
        s->setOn(NotificationsScreen::Daily, true);
        QVERIFY(waitUntil([&] { return !s->busy() && s->pendingCount() == 1; }));
        await(s->_testNotification());
        QCOMPARE(fakes.notifications->shown.size(), 1);
        QCOMPARE(s->pendingCount(), 1);
        QCOMPARE(notices->text(), QString("Test notification sent."));
    }

    void refusedPermission() {
        serve("{}");
        fakes.notifications->permission = false;
        auto s = loaded();
        s->setOn(NotificationsScreen::Daily, true);
        QVERIFY(waitUntil([&] { return !s->busy(); }));
        QVERIFY(!s->settings()->dailyOn);
        QCOMPARE(Reminders::settings().dailyOn, false);
        QCOMPARE(notices->text(),
                 QString("Notifications are blocked. Allow them in system settings."));
        notices->hide();
        await(s->_testNotification());
        QVERIFY(fakes.notifications->shown.isEmpty());
        QCOMPARE(notices->text(),
                 QString("Notifications are blocked. Allow them in system settings."));
    }

    void timeFormat_data() {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<bool>("h24");
        QTest::addColumn<QString>("text");
        QTest::newRow("evening") << 19 << 0 << false << "7:00 PM";
        QTest::newRow("midnight") << 0 << 5 << false << "12:05 AM";
        QTest::newRow("noon") << 12 << 30 << false << "12:30 PM";
        QTest::newRow("24-hour") << 7 << 5 << true << "07:05";
    }
    void timeFormat() {
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(bool, h24);
        QTEST(NotificationsScreen::_format(hour, minute, h24), "text");
    }
};

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
