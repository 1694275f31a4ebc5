// The word bank's state against a scripted server: its texts, the selection
// of difficult words, the drills and removing a word.
#include "api.h"
#include "await.h"
#include "screen_rig.h"
#include "wordbank.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
QByteArray bank(const QStringList& due, const QStringList& starred, int total = 40) {
    QJsonArray d, s;
    for (const QString& w : due)
        d.append(QJsonObject{{"word", w}, {"meaning", "m"}, {"kind", "vocab"}});
    for (const QString& w : starred)
        s.append(QJsonObject{{"word", w}, {"meaning", "means " + w}});
    return QJsonDocument(QJsonObject{{"total", total}, {"due", d}, {"starred", s}})
        .toJson(QJsonDocument::Compact);
}
const QStringList kSeven{"a", "b", "c", "d", "e", "f", "g"};
const QByteArray kDrill =
    R"({"topicId":95,"sentences":[{"sentence":"She was reluctant to leave.","grammar":"g1"}]})";
} // namespace

class TestWordBank : public QObject, ScreenRig {
    Q_OBJECT

    std::unique_ptr<WordBankScreen> loaded() {
        auto s = std::make_unique<WordBankScreen>();
        s->setProperty("userId", "u1");
        s->setNavigator(shellStack.get());
        await(s->_load());
        return s;
    }

private slots:
    void init() { setUpScreen(); }
    void cleanup() { tearDownScreen(); }

    void texts_data() {
        QTest::addColumn<QStringList>("due");
        QTest::addColumn<QStringList>("starred");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("dueText");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("hint");
        const QString pick = QString::fromUtf8("Pick up to 6 words and your coach builds "
                                               "sentences that use them — say them to master "
                                               "the words.");
        QTest::newRow("one due") << QStringList{"commute"} << QStringList{"a"}
                                 << QString::fromUtf8("40 collected • 1 due • 1 difficult")
                                 << "1 word ready: commute"
                                 << "My difficult words (1)" << pick;
        QTest::newRow("two due, none starred")
            << QStringList{"commute", "by the way"} << QStringList{}
            << QString::fromUtf8("40 collected • 2 due • 0 difficult")
            << "2 words ready: commute, by the way"
            << "My difficult words (0)"
            << QString::fromUtf8("Click the ☆ on any word during practice to save it here.");
        QTest::newRow("nothing due") << QStringList{} << QStringList{"a", "b"}
                                     << QString::fromUtf8("40 collected • 0 due • 2 difficult")
                                     << QString::fromUtf8("Nothing due — your words are fresh!")
                                     << "My difficult words (2)" << pick;
    }
    void texts() {
        QFETCH(QStringList, due);
        QFETCH(QStringList, starred);
        server->route("/api/wordbank/", 200, bank(due, starred));
        auto s = loaded();
        QTEST(s->summary(), "summary");
        QTEST(s->dueText(), "dueText");
        QTEST(s->difficultHeading(), "heading");
        QTEST(s->difficultHint(), "hint");
        QCOMPARE(s->hasDue(), !due.isEmpty());
        QCOMPARE(s->practiceText(), QString("Select words to combine"));
    }

    // Every collected word is listed A to Z with its meaning and kind, and
    // marked when it is also a difficult one; an older server lists none.
    void allWordsListed() {
        server->enqueue(200, R"({"total":3,"due":[],"starred":[{"word":"commute"}],
            "words":[{"word":"reluctant","meaning":"unwilling","kind":"vocab"},
                     {"word":"by the way","kind":"phrase"},{"word":"commute","meaning":"travel to work","kind":"x-internal"}]})");
        auto s = loaded();
        QStringList rows;
        for (const QVariant& v : s->wordsForView()) {
            const QVariantMap w = v.toMap();
            rows.append(QStringList{w.value("word").toString(), w.value("meaning").toString(),
                                    w.value("kind").toString(),
                                    w.value("starred").toBool() ? "starred" : ""}
                            .join('|'));
        }
        // Kinds are named as a learner says them; an unknown one is left out.
        QCOMPARE(rows, (QStringList{"by the way||phrase|", "commute|travel to work||starred",
                                    "reluctant|unwilling|new word|"}));
        QCOMPARE(s->wordsHeading(), QString("All my words (3)"));

        server->enqueue(200, bank({}, {"commute"}));
        await(s->_load());
        QVERIFY(s->wordsForView().isEmpty());
    }

    void selectionIsCappedAndOrdered() {
        server->route("/api/wordbank/drill", 200, kDrill);
        server->route("/api/wordbank/", 200, bank({}, kSeven));
        auto s = loaded();
        for (const QString& w : QStringList{"f", "a", "c"})
            s->toggleWord(w);
        QCOMPARE(s->practiceText(), QString("Practice 3 words"));
        s->toggleWord("a");
        QCOMPARE(s->selection(), (QStringList{"f", "c"}));
        for (const QString& w : QStringList{"b", "d", "e", "g", "a"})
            s->toggleWord(w);
        QCOMPARE(s->selection(), (QStringList{"f", "c", "b", "d", "e", "g"}));
        QCOMPARE(s->practiceText(), QString("Practice 6 words"));
        QVERIFY(s->starredForView().at(6).toMap().value("selected").toBool());
        QVERIFY(!s->starredForView().at(0).toMap().value("selected").toBool());

        auto drilling = s->_drill(s->selection());
        QVERIFY(waitUntil([&] { return shellStack->currentPage() == "PracticeScreen"; }));
        const QJsonArray sent = lastBody("/api/wordbank/drill").value("words").toArray();
        QCOMPARE(sent.toVariantList(), (QVariantList{"f", "c", "b", "d", "e", "g"}));
        shellStack->pop(); // the practice page closes: selection emptied, counts fresh
        await(std::move(drilling));
        QVERIFY(s->selection().isEmpty());
        QCOMPARE(requestsTo("/api/wordbank/u1"), 2);
    }

    void reloadPrunesTheSelection() {
        server->enqueue(200, bank({}, {"a", "b", "c"}));
        server->enqueue(200, bank({}, {"a", "c"}));
        auto s = loaded();
        s->toggleWord("b");
        s->toggleWord("c");
        await(s->_load());
        QCOMPARE(s->selection(), QStringList{"c"});
        QCOMPARE(s->practiceText(), QString("Practice 1 word"));
    }

    void reviewOpensPracticeWithoutAWordList() {
        server->route("/api/wordbank/drill", 200, kDrill);
        server->route("/api/wordbank/", 200, bank({"commute"}, {}));
        auto s = loaded();
        QSignalSpy pushed(shellStack.get(), &Navigator::pushRequested);
        auto drilling = s->_drill();
        QVERIFY(waitUntil([&] { return !pushed.isEmpty(); }));
        const QJsonObject body = lastBody("/api/wordbank/drill");
        QVERIFY(body.contains("words") && body.value("words").isNull());
        const QVariantMap props = pushed.at(0).at(1).toMap();
        QCOMPARE(props.value("topic").toMap().value("title").toString(), QString("Word Bank"));
        QCOMPARE(props.value("topic").toMap().value("id").toLongLong(), 95);
        const QVariantMap item = props.value("presetItems").toList().value(0).toMap();
        QCOMPARE(item.value("grammar").toString(), QString("g1"));
        QCOMPARE(item.value("style").toString(), QString("friendly"));
        shellStack->pop();
        await(std::move(drilling));
    }

    void failedDrillKeepsTheSelection_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("notice");
        QTest::newRow("server error")
            << 500 << QByteArray("{}")
            << QString::fromUtf8("Could not build the drill — try again.");
        QTest::newRow("no sentences")
            << 200 << QByteArray(R"({"topicId":95,"sentences":[]})") << QString();
    }
    void failedDrillKeepsTheSelection() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, notice);
        server->route("/api/wordbank/drill", status, reply);
        server->route("/api/wordbank/", 200, bank({}, {"a", "b"}));
        auto s = loaded();
        s->toggleWord("b");
        await(s->_drill(s->selection()));
        QVERIFY(!s->building());
        QCOMPARE(s->selection(), QStringList{"b"});
        QCOMPARE(shellStack->currentPage(), QString("HomeScreen"));
        QCOMPARE(notices->shown() ? notices->text() : QString(), notice);
    }

    void unstar_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("loads");
        QTest::newRow("removed: reload") << 200 << 2;
        QTest::newRow("failed: nothing") << 500 << 1;
    }
    void unstar() {
        QFETCH(int, status);
        QFETCH(int, loads);
        server->route("/api/wordbank/star", status, "{}");
        server->route("/api/wordbank/", 200, bank({}, {"a", "b"}));
        auto s = loaded();
        await(s->_unstar("a"));
        const QJsonObject body = lastBody("/api/wordbank/star");
        QCOMPARE(body.value("word").toString(), QString("a"));
        QCOMPARE(body.value("starred").toBool(true), false);
        QCOMPARE(requestsTo("/api/wordbank/u1"), loads);
        QVERIFY(!notices->shown());
    }

    void loadFailure() {
        server->route("/api/wordbank/", 500, "{}");
        auto s = loaded();
        QVERIFY(!s->loading());
        QCOMPARE(s->errorText(), QString("Could not load your words."));
    }
};

QTEST_MAIN(TestWordBank)
#include "tst_wordbank.moc"
