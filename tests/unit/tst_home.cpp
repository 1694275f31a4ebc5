// The home dashboard's state against a scripted server: what the four loads
// become on screen, the error state, reminders, Smart Review and the style sheet.
#include "api.h"
#include "await.h"
#include "fake_services.h"
#include "home.h"
#include "navigator.h"
#include "screen_rig.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
QByteArray topicJson(int id, const char* title) {
    return QStringLiteral(
               R"({"id":%1,"title":"%2","description":"d","grammarFocus":null,"icon":"x"})")
        .arg(id)
        .arg(QLatin1String(title))
        .toUtf8();
}
} // namespace

class TestHome : public QObject, ScreenRig {
    Q_OBJECT

private:
    void serve(const QByteArray& progress, const QByteArray& review, const QByteArray& bank) {
        server->route("/api/topics", 200,
                      "[" + topicJson(3, "Travel") + "," + topicJson(90, "Review") + "," +
                          topicJson(1, "Daily life") + "," + topicJson(93, "Drill") + "]");
        server->route("/api/progress/", 200, progress);
        server->route("/api/review/", 200, review);
        server->route("/api/wordbank/", 200, bank);
    }
    std::unique_ptr<HomeScreen> loaded(const QString& name = "Ann Lee") {
        auto home = std::make_unique<HomeScreen>();
        home->setUserName(name);
        home->setUserId("u1"); // starts the first load
        waitUntil([&] { return home->phase() != HomeScreen::Loading; });
        return home;
    }

private slots:
    void init() { setUpScreen("MainShell"); }
    void cleanup() { tearDownScreen(); }

    void contentFromTheLoads_data() {
        QTest::addColumn<QByteArray>("progress");
        QTest::addColumn<QByteArray>("review");
        QTest::addColumn<QByteArray>("bank");
        QTest::addColumn<QStringList>(
            "expected"); // streak|caption|accuracy|sentences|goal|reached|review|bank
        QTest::newRow("goal passed, one review")
            << QByteArray(
                   R"({"streakDays":4,"practicedToday":true,"avgScore":87.5,"totalAttempts":120,"todayCount":25,"dailyGoal":20})")
            << QByteArray(R"([{"sentence":"s","topicId":3,"style":"casual","lastScore":50}])")
            << QByteArray(
                   R"({"due":[{"word":"a"}],"starred":[{"word":"b"},{"word":"c"}],"total":40})")
            << QStringList{"4",
                           "day streak",
                           "87%",
                           "120",
                           "25 / 20",
                           "reached",
                           "1 sentence to fix",
                           "1 due today • 2 saved"};
        QTest::newRow("empty progress, two reviews")
            << QByteArray(R"({})")
            << QByteArray(
                   R"([{"sentence":"s","topicId":3,"lastScore":50},{"sentence":"t","topicId":1,"lastScore":40}])")
            << QByteArray(R"({"due":[],"starred":[],"total":7})")
            << QStringList{"0",
                           "streak — practice today!",
                           "—",
                           "0",
                           "0 / 10",
                           "open",
                           "2 sentences to fix",
                           "7 collected • 0 saved"};
        QTest::newRow("nothing due")
            << QByteArray(R"({"todayCount":12.7,"dailyGoal":0,"practicedToday":"yes"})")
            << QByteArray(R"([])") << QByteArray(R"({"total":0})")
            << QStringList{"0",
                           "streak — practice today!",
                           "—",
                           "0",
                           "12 / 0",
                           "reached",
                           "Nothing due — all caught up!",
                           "0 collected • 0 saved"};
    }
    void contentFromTheLoads() {
        QFETCH(QByteArray, progress);
        QFETCH(QByteArray, review);
        QFETCH(QByteArray, bank);
        QFETCH(QStringList, expected);
        serve(progress, review, bank);
        auto home = loaded();
        QCOMPARE(home->phase(), HomeScreen::Content);
        QList<qint64> ids;
        for (const Topic& t : *home->topics())
            ids.append(t.id);
        QCOMPARE(ids, (QList<qint64>{3, 1})); // 90 and above never shown, order kept
        const QStringList got{
            home->streakValue(),
            home->streakCaption(),
            home->accuracyValue(),
            home->sentencesValue(),
            QStringLiteral("%1 / %2").arg(home->goalToday()).arg(home->goalTarget()),
            home->goalReached() ? "reached" : "open",
            home->reviewSubtitle(),
            home->wordBankSubtitle()};
        QCOMPARE(got, expected);
        QCOMPARE(home->reviewEnabled(), !expected.at(6).startsWith("Nothing"));
        if (home->goalTarget() > 0)
            QCOMPARE(home->goalFraction(),
                     qMin(1.0, double(home->goalToday()) / home->goalTarget()));
        else
            QCOMPARE(home->goalFraction(), 0.0);
    }

    void greeting_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("greeting");
        QTest::newRow("first word") << "Ann Marie Lee" << QString::fromUtf8("Hello, Ann 👋");
        QTest::newRow("one word") << "Ann" << QString::fromUtf8("Hello, Ann 👋");
        QTest::newRow("empty") << "" << QString::fromUtf8("Hello,  👋");
    }
    void greeting() {
        QFETCH(QString, name);
        QFETCH(QString, greeting);
        HomeScreen home;
        home.setUserName(name);
        QCOMPARE(home.greeting(), greeting);
    }

    void anyFailedLoadIsOneErrorAndRetryKeepsIt() {
        serve("{}", R"([{"sentence":"s","lastScore":1}])", R"({"total":1})"); // no topicId
        auto home = std::make_unique<HomeScreen>();
        home->setUserId("u1");
        QTRY_COMPARE(home->phase(), HomeScreen::Error);
        QCOMPARE(
            home->error(),
            QString(
                "Could not reach the server.\nCheck your internet connection, then try again."));
        auto retry = home->_load();
        QCOMPARE(home->phase(), HomeScreen::Error); // stays until the reload ends
        await(std::move(retry));
        QCOMPARE(home->phase(), HomeScreen::Error);
    }

    void remindersToggle_data() {
        QTest::addColumn<bool>("permission");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("notice");
        QTest::newRow("granted") << true << true << "";
        QTest::newRow("blocked")
            << false << false
            << QString::fromUtf8("Notifications are blocked — allow them in system settings.");
    }
    void remindersToggle() {
        QFETCH(bool, permission);
        QFETCH(bool, on);
        QFETCH(QString, notice);
        fakes.notifications->permission = permission;
        HomeScreen home;
        await(home._toggleReminders());
        QCOMPARE(home.remindersOn(), on);
        QCOMPARE(fakes.settings->contains("remindersOn"), on);
        QCOMPARE(notices->shown() ? notices->text() : QString(), notice);
        if (on) {
            await(home._toggleReminders());
            QVERIFY(!home.remindersOn());
            QCOMPARE(fakes.settings->getBool("remindersOn"), std::optional<bool>(false));
        }
    }

    void styleSheetDismissedOpensNothing() {
        serve("{}", "[]", R"({"total":0})");
        auto home = loaded();
        const int before = int(server->requests.size());
        QSignalSpy asked(home.get(), &HomeScreen::styleSheetRequested);
        home->pickStyleAndStart(0);
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.first().first().toMap().value("title").toString(), QString("Travel"));
        home->answerStyle(QString());
        QTest::qWait(50);
        QCOMPARE(root->depth(), 1);
        QCOMPARE(server->requests.size(), before); // no reload
    }

    void styleChosenOpensPracticeAndReloadsOnClose() {
        serve("{}", R"([{"sentence":"s","topicId":3,"lastScore":50}])", R"({"total":0})");
        auto home = loaded();
        QSignalSpy pushed(root.get(), &Navigator::pushRequested);
        home->pickStyleAndStart(1);
        home->answerStyle("business");
        QCOMPARE(root->currentPage(), QString("PracticeScreen"));
        const QVariantMap props = pushed.first().at(1).toMap();
        QCOMPARE(props.value("style").toString(), QString("business"));
        QCOMPARE(props.value("topic").toMap().value("id").toLongLong(), 1);
        QVERIFY(!props.contains("presetItems"));
        const int before = int(server->requests.size());
        root->pop();
        QTRY_COMPARE(server->requests.size(), before + 4);

        home->startReview();
        const QVariantMap review = pushed.last().at(1).toMap();
        QCOMPARE(review.value("topic").toMap().value("id").toInt(), 90);
        QCOMPARE(review.value("style").toString(), QString("friendly"));
        const QVariantList items = review.value("presetItems").toList();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().toMap().value("style").toString(), QString("friendly"));
    }
};

QTEST_GUILESS_MAIN(TestHome)
#include "tst_home.moc"
