// The grammar traps' state against a scripted server: the list, the drill's
// practice items and the page it opens, and what a failure leaves.
#include "api.h"
#include "await.h"
#include "screen_rig.h"
#include "traps.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
const QByteArray kTraps = R"([
 {"key":"did-worked","title":"Did + past form","rule":"After did, use the base verb.","wrong":"Did you worked?","right":"Did you work?"},
 {"key":"since-for","title":"Since or for","rule":"Since + a point in time.","wrong":"since three years","right":"for three years"},
 {"key":"k3","title":"t3","rule":"r3","wrong":"w3","right":"g3"},
 {"key":"k4","title":"t4","rule":"r4","wrong":"w4","right":"g4"},
 {"key":"k5","title":"t5","rule":"r5","wrong":"w5","right":"g5"},
 {"key":"k6","title":"t6","rule":"r6","wrong":"w6","right":"g6"},
 {"key":"k7","title":"t7","rule":"r7","wrong":"w7","right":"g7"}])";
const QByteArray kDrill =
    R"({"topicId":94,"rule":"the drill's own rule","sentences":[)"
    R"({"sentence":"I've lived here for three years.","grammar":"Use for with a length of time.","vocab":[{"word":"lived","meaning":"had a home"}]},)"
    R"({"sentence":"She has worked here since May."}]})";
} // namespace

class TestTraps : public QObject, ScreenRig {
    Q_OBJECT

    std::unique_ptr<TrapsScreen> loaded() {
        auto s = std::make_unique<TrapsScreen>();
        s->setProperty("userId", "u1");
        s->setNavigator(shellStack.get());
        await(s->_load());
        return s;
    }

private slots:
    void init() { setUpScreen(); }
    void cleanup() { tearDownScreen(); }

    void listAndTints() {
        server->route("/api/traps", 200, kTraps);
        auto s = loaded();
        QVERIFY(!s->loading());
        QVERIFY(s->errorText().isEmpty());
        const QVariantList view = s->trapsForView();
        QCOMPARE(view.size(), 7);
        QCOMPARE(view.at(1).toMap().value("title").toString(), QString("Since or for"));
        QCOMPARE(view.at(6).toMap().value("tint").toInt(),
                 view.at(0).toMap().value("tint").toInt());
        QCOMPARE(view.at(5).toMap().value("tint").toInt(), 5);
    }

    void drillItems_data() {
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("note");
        QTest::newRow("sentence with a note")
            << "Use for with a length of time."
            << "Since + a point in time.\n\nUse for with a length of time.";
        QTest::newRow("sentence without one") << ""
                                              << "Since + a point in time.";
    }
    void drillItems() {
        QFETCH(QString, own);
        QFETCH(QString, note);
        const Trap trap{"since-for", "for three years", "Since + a point in time.", "Since or for",
                        "since three years"};
        Drill drill;
        drill.topicId = 94;
        drill.rule = "ignored";
        drill.sentences = {{"I've lived here for years.", own, {{"lived", "had a home"}}, {}}};
        const QList<PracticeItem> items = TrapsScreen::drillItems(trap, drill);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.at(0).grammar, note);
        QCOMPARE(items.at(0).topicId, 94);
        QCOMPARE(items.at(0).style, QString("friendly"));
        QCOMPARE(items.at(0).vocab.value(0).word, QString("lived"));
    }

    void drillOpensPracticeUnderTheTrapsTitle() {
        server->route("/api/traps/drill", 200, kDrill);
        server->route("/api/traps", 200, kTraps);
        auto s = loaded();
        QSignalSpy pushed(shellStack.get(), &Navigator::pushRequested);
        auto drilling = s->_drill(s->traps().at(1));
        QVERIFY(s->building());
        s->drill(0); // the dialog covers the list: a second tap does nothing
        QVERIFY(waitUntil([&] { return !pushed.isEmpty(); }));
        QVERIFY(!s->building());
        QCOMPARE(requestsTo("/api/traps/drill"), 1);
        const QJsonObject body = lastBody("/api/traps/drill");
        QCOMPARE(body.value("trap").toString(), QString("since-for"));
        QCOMPARE(body.value("userId").toString(), QString("u1"));
        QCOMPARE(shellStack->currentPage(), QString("PracticeScreen"));
        const QVariantMap props = pushed.at(0).at(1).toMap();
        const QVariantMap topic = props.value("topic").toMap();
        QCOMPARE(topic.value("title").toString(), QString("Since or for"));
        QCOMPARE(topic.value("id").toLongLong(), 94);
        QCOMPARE(props.value("style").toString(), QString("friendly"));
        const QVariantList items = props.value("presetItems").toList();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).toMap().value("grammar").toString(),
                 QString("Since + a point in time.\n\nUse for with a length of time."));
        QCOMPARE(items.at(1).toMap().value("grammar").toString(),
                 QString("Since + a point in time."));
        shellStack->pop();
        await(std::move(drilling));
        QCOMPARE(requestsTo("/api/traps"), 1); // the list is not reloaded
    }

    void failures_data() {
        QTest::addColumn<int>("listStatus");
        QTest::addColumn<int>("drillStatus");
        QTest::addColumn<QByteArray>("drillBody");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("notice");
        QTest::newRow("list fails") << 500 << 200 << kDrill << "Could not load the traps."
                                    << "";
        QTest::newRow("drill fails") << 200 << 503 << QByteArray("{}") << ""
                                     << QString::fromUtf8("Could not build the drill — try again.");
        QTest::newRow("drill malformed")
            << 200 << 200 << QByteArray(R"({"sentences":[]})") << ""
            << QString::fromUtf8("Could not build the drill — try again.");
        QTest::newRow("drill without sentences")
            << 200 << 200 << QByteArray(R"({"topicId":94,"sentences":[]})") << ""
            << "";
    }
    void failures() {
        QFETCH(int, listStatus);
        QFETCH(int, drillStatus);
        QFETCH(QByteArray, drillBody);
        QFETCH(QString, error);
        QFETCH(QString, notice);
        server->route("/api/traps/drill", drillStatus, drillBody);
        server->route("/api/traps", listStatus, kTraps);
        auto s = loaded();
        QCOMPARE(s->errorText(), error);
        if (error.isEmpty()) {
            await(s->_drill(s->traps().at(0)));
            QVERIFY(!s->building());
            QCOMPARE(notices->shown() ? notices->text() : QString(), notice);
            QCOMPARE(shellStack->currentPage(), QString("HomeScreen"));
            QCOMPARE(s->traps().size(), 7);
        }
    }
};

QTEST_MAIN(TestTraps)
#include "tst_traps.moc"
