// Practice and progress: topics, generation, scored attempts, streaks and the
// calendar, Smart Review, comebacks, promotion, the word bank and drills.
#include "content.h"
#include "scoring.h"
#include "server_fixture.h"

#include <QJsonArray>
#include <QSet>
#include <QTest>

#include <cmath>
#include <memory>

using namespace velorin::server;

namespace {

constexpr qint64 kDay = 24LL * 3600 * 1000;

// A signed-in learner on a server, with short-hands for the common calls.
struct Learner {
    TestServer& s;
    QJsonObject auth;
    QString id() const { return idOf(auth); }
    QString token() const { return tokenOf(auth); }

    Reply attempt(const QString& target, const QString& spoken,
                  QJsonValue durationMs = QJsonValue::Null, int pauses = 0, int topicId = 1) {
        return s.post("/practice/attempt",
                      {{"userId", id()},
                       {"topicId", topicId},
                       {"targetSentence", target},
                       {"spokenTranscript", spoken},
                       {"style", "friendly"},
                       {"durationMs", durationMs},
                       {"pauseCount", pauses},
                       {"confidence", QJsonValue::Null}},
                      token());
    }
    QJsonObject progress() { return s.get("/progress/" + id().toStdString(), token()).obj(); }
};

bool isSentence(const QJsonValue& v) {
    const QJsonObject o = v.toObject();
    if (!o.value("sentence").isString() || o.value("sentence").toString().isEmpty())
        return false;
    for (const char* key : {"vocab", "boosters"}) {
        for (const QJsonValue& w : o.value(key).toArray()) {
            if (!w.toObject().value("word").isString() || !w.toObject().value("meaning").isString())
                return false;
        }
    }
    return o.value("grammar").isString();
}

} // namespace

class TestServerPractice : public QObject {
    Q_OBJECT

private slots:
    void topicsAreTheTenBuiltInOnes() {
        TestServer s;
        Learner l{s, s.registerUser("t@example.org")};
        QCOMPARE(s.get("/topics").status, 401);
        const Reply r = s.get("/topics", l.token());
        QCOMPARE(r.status, 200);
        const QJsonArray topics = r.json.toArray();
        QCOMPARE(topics.size(), 10);
        for (int i = 0; i < 10; ++i) {
            const QJsonObject t = topics.at(i).toObject();
            QCOMPARE(t.value("id").toInt(), i + 1);
            for (const char* key : {"title", "description", "grammarFocus", "icon"})
                QVERIFY2(t.value(key).isString() && !t.value(key).toString().isEmpty(), key);
        }
    }

    // Without a model every set comes from the built-in bank: a learner sees
    // every sentence of the topic and level once (the chosen style's first)
    // before any comes back, the least recently handed first; the memory
    // lives in the database, and each learner has their own.
    void generateHandsEverySentenceBeforeRepeating() {
        const Content content;
        const auto bank = content.pick(3, "beginner", "travel");
        QSet<QString> styled;
        for (const BankSentence* s : bank) {
            if (s->style == "travel")
                styled.insert(s->sentence);
        }
        QVERIFY(styled.size() >= 5 && qsizetype(bank.size()) > styled.size());

        TestServer first;
        const QJsonObject one = first.registerUser("one@example.org");
        const QJsonObject two = first.registerUser("two@example.org");
        auto set = [](TestServer& s, const QJsonObject& who) {
            const Reply r =
                s.post("/practice/generate",
                       {{"userId", idOf(who)}, {"topicId", 3}, {"count", 5}, {"style", "travel"}},
                       tokenOf(who));
            QStringList out;
            for (const QJsonValue& v : r.obj().value("sentences").toArray())
                out << v.toObject().value("sentence").toString();
            return out;
        };
        QStringList seen; // every sentence handed, in order
        QList<QStringList> sets;
        {
            // A restart halfway: what was handed is not forgotten.
            TestServer* s = &first;
            std::unique_ptr<TestServer> reopened;
            while (seen.size() < qsizetype(bank.size())) {
                if (sets.size() == 3) {
                    first.stop();
                    reopened = std::make_unique<TestServer>(first.dataDir());
                    s = reopened.get();
                }
                const QStringList got = set(*s, one);
                QCOMPARE(got.size(), 5);
                QCOMPARE(QSet<QString>(got.begin(), got.end()).size(), 5);
                sets << got;
                seen << got;
            }
            // Each sentence once before any came back; the style's own first.
            const QStringList round = seen.mid(0, qsizetype(bank.size()));
            QCOMPARE(QSet<QString>(round.begin(), round.end()).size(), round.size());
            for (int i = 0; i < int(styled.size()); ++i)
                QVERIFY2(styled.contains(seen.at(i)), qPrintable(seen.at(i)));
            // What fills the last set comes from the first, the least recent.
            const QSet<QString> firstSet(sets.first().begin(), sets.first().end());
            for (const QString& again : seen.mid(qsizetype(bank.size())))
                QVERIFY2(firstSet.contains(again), qPrintable(again));
            // And the next set too comes from the earliest handed.
            QSet<QString> earliest = firstSet;
            for (const QString& sentence : sets.at(1))
                earliest.insert(sentence);
            for (const QString& again : set(*s, one))
                QVERIFY2(earliest.contains(again), qPrintable(again));

            // Another learner starts afresh, with the style's sentences.
            const QStringList other = set(*s, two);
            QCOMPARE(other.size(), 5);
            for (const QString& sentence : other)
                QVERIFY2(styled.contains(sentence), qPrintable(sentence));
        }
    }

    void generateServesEveryTopicAndLevel_data() {
        QTest::addColumn<QString>("level");
        QTest::newRow("beginner") << "beginner";
        QTest::newRow("intermediate") << "intermediate";
        QTest::newRow("advanced") << "advanced";
    }
    void generateServesEveryTopicAndLevel() {
        QFETCH(QString, level);
        TestServer s;
        Learner l{s, s.registerUser("g@example.org", "secret-pass", level)};
        for (int topic = 1; topic <= 10; ++topic) {
            const Reply r = s.post(
                "/practice/generate",
                {{"userId", l.id()}, {"topicId", topic}, {"count", 5}, {"style", "business"}},
                l.token());
            QCOMPARE(r.status, 200);
            const QJsonArray list = r.obj().value("sentences").toArray();
            QCOMPARE(list.size(), 5);
            QSet<QString> distinct;
            for (const QJsonValue& v : list) {
                QVERIFY(isSentence(v));
                distinct.insert(v.toObject().value("sentence").toString());
            }
            QCOMPARE(distinct.size(), 5);
        }
    }

    void generateRejects_data() {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown topic") << QJsonObject{{"topicId", 42}} << 404;
        // 2^32 + 1 is topic 1 only to an int.
        QTest::newRow("topic beyond 32 bits") << QJsonObject{{"topicId", 4294967297.0}} << 404;
        QTest::newRow("fractional topic") << QJsonObject{{"topicId", 2.5}} << 400;
        QTest::newRow("count zero") << QJsonObject{{"count", 0}} << 400;
        QTest::newRow("unknown style") << QJsonObject{{"style", "pirate"}} << 400;
    }
    void generateRejects() {
        QFETCH(QJsonObject, extra);
        QFETCH(int, status);
        TestServer s;
        Learner l{s, s.registerUser("r@example.org")};
        QJsonObject body{{"userId", l.id()}, {"topicId", 1}, {"count", 5}, {"style", "friendly"}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body.insert(it.key(), it.value());
        QCOMPARE(s.post("/practice/generate", body, l.token()).status, status);
    }

    // The worked example of the word diff, scored by the server.
    void attemptIsScoredWithTheWordDiff() {
        TestServer s;
        Learner l{s, s.registerUser("a@example.org")};
        const Reply r = l.attempt("I would like a cup of coffee, please.",
                                  "I like the cup of tea please", 2500, 0);
        QCOMPARE(r.status, 200);
        const QJsonObject o = r.obj();
        QCOMPARE(o.value("score").toDouble(), 62.5);
        QCOMPARE(o.value("wpm").toDouble(), 168.0); // 7 words in 2.5 s
        QVERIFY(o.value("fluencyScore").toDouble() > 0);
        QVERIFY(o.value("feedback").isString() && !o.value("feedback").toString().isEmpty());
        const QJsonArray tips = o.value("tips").toArray();
        QVERIFY(!tips.isEmpty());
        QVERIFY2(tips.at(0).toString().contains("would"), qPrintable(tips.at(0).toString()));
        QCOMPARE(o.value("levelUp").toBool(), false);

        const QJsonObject typed = l.attempt("Hello, world!", "hello world").obj();
        QCOMPARE(typed.value("score").toDouble(), 100.0);
        QCOMPARE(typed.value("fluencyScore").toDouble(), 0.0); // not measured
        QCOMPARE(typed.value("wpm").toDouble(), 0.0);
    }

    void fluencyFromDurationAndPauses_data() {
        QTest::addColumn<int>("words");
        QTest::addColumn<int>("durationMs");
        QTest::addColumn<int>("pauses");
        QTest::addColumn<double>("wpm");
        QTest::addColumn<double>("minScore");
        QTest::addColumn<double>("maxScore");
        QTest::newRow("natural pace") << 10 << 4000 << 0 << 150.0 << 100.0 << 100.0;
        QTest::newRow("slow") << 10 << 12000 << 0 << 50.0 << 40.0 << 40.0;
        QTest::newRow("natural pace, many pauses") << 10 << 4000 << 4 << 150.0 << 76.0 << 76.0;
        QTest::newRow("no duration") << 10 << 0 << 2 << 0.0 << 0.0 << 0.0;
        QTest::newRow("no words") << 0 << 3000 << 0 << 0.0 << 0.0 << 0.0;
    }
    void fluencyFromDurationAndPauses() {
        QFETCH(int, words);
        QFETCH(int, durationMs);
        QFETCH(int, pauses);
        QFETCH(double, wpm);
        QFETCH(double, minScore);
        QFETCH(double, maxScore);
        const Fluency f = measureFluency(words, qint64(durationMs), pauses);
        QCOMPARE(f.wpm, wpm);
        QVERIFY2(f.score >= minScore && f.score <= maxScore, qPrintable(QString::number(f.score)));
    }

    // A duration too short for the words said gives no speed: neither the
    // reply nor the speed chart shows one.
    void speedComesOnlyFromPlausibleDurations_data() {
        QTest::addColumn<int>("durationMs");
        QTest::addColumn<double>("wpm");
        QTest::newRow("1 ms") << 1 << 0.0;
        QTest::newRow("just faster than anyone speaks") << 599 << 0.0;
        QTest::newRow("the fastest plausible") << 600 << 400.0;
        QTest::newRow("natural") << 2000 << 120.0;
    }
    void speedComesOnlyFromPlausibleDurations() {
        QFETCH(int, durationMs);
        QFETCH(double, wpm);
        TestServer s;
        Learner l{s, s.registerUser("w@example.org")};
        const Reply r = l.attempt("I like green tea.", "I like green tea", durationMs);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.obj().value("wpm").toDouble(), wpm);
        if (wpm == 0)
            QCOMPARE(r.obj().value("fluencyScore").toDouble(), 0.0); // not measured
        const QJsonArray daily = l.progress().value("daily").toArray();
        QCOMPARE(daily.last().toObject().value("avgWpm").toDouble(), std::round(wpm));
    }

    void attemptRejects_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("empty target") << "targetSentence" << QJsonValue("  ");
        QTest::newRow("transcript not text") << "spokenTranscript" << QJsonValue(3);
        QTest::newRow("negative duration") << "durationMs" << QJsonValue(-5);
        QTest::newRow("fractional pauses") << "pauseCount" << QJsonValue(1.5);
        QTest::newRow("topic as text") << "topicId" << QJsonValue("1");
        QTest::newRow("confidence as text") << "confidence" << QJsonValue("high");
    }
    void attemptRejects() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        TestServer s;
        Learner l{s, s.registerUser("x@example.org")};
        QJsonObject body{{"userId", l.id()},        {"topicId", 1},
                         {"targetSentence", "Hi."}, {"spokenTranscript", "hi"},
                         {"style", "friendly"},     {"durationMs", QJsonValue::Null},
                         {"pauseCount", 0},         {"confidence", QJsonValue::Null}};
        body.insert(key, value);
        QCOMPARE(s.post("/practice/attempt", body, l.token()).status, 400);
        QCOMPARE(l.progress().value("totalAttempts").toInt(), 0);
    }

    void progressSummarisesTheStoredAttempts() {
        TestServer s;
        Learner l{s, s.registerUser("p@example.org")};
        QJsonObject p = l.progress();
        QCOMPARE(p.value("totalAttempts").toInt(), 0);
        QCOMPARE(p.value("streakDays").toInt(), 0);
        QCOMPARE(p.value("practicedToday").toBool(), false);
        QCOMPARE(p.value("daily").toArray().size(), 84);

        for (int i = 0; i < 22; ++i)
            l.attempt(QString("Sentence number %1 is here.").arg(i),
                      i % 2 ? QString("Sentence number %1 is here.").arg(i)
                            : QString("Sentence number %1 here.").arg(i),
                      2000, 0, 1 + i % 3);
        l.attempt("Review drill sentence.", "review drill sentence", QJsonValue::Null, 0, 90);
        p = l.progress();
        QCOMPARE(p.value("totalAttempts").toInt(), 23);
        QCOMPARE(p.value("todayCount").toInt(), 23);
        QCOMPARE(p.value("practicedToday").toBool(), true);
        QCOMPARE(p.value("streakDays").toInt(), 1);
        QCOMPARE(p.value("dailyGoal").toInt(), 10);
        QCOMPARE(p.value("userName").toString(), QString("Learner"));
        QCOMPARE(p.value("level").toString(), QString("beginner"));
        // 11 at 100, 11 at 80 and one at 100: a whole-number mean.
        QCOMPARE(p.value("avgScore").toDouble(), 90.0);
        QVERIFY(p.value("avgFluency").toDouble() > 0);
        const QJsonArray recent = p.value("recent").toArray();
        QCOMPARE(recent.size(), 20);
        QCOMPARE(recent.at(0).toObject().value("targetSentence").toString(),
                 QString("Review drill sentence."));
        QCOMPARE(recent.at(1).toObject().value("targetSentence").toString(),
                 QString("Sentence number 21 is here."));
        const QJsonArray topics = p.value("perTopic").toArray();
        QCOMPARE(topics.size(), 3); // topic 90 is not a topic
        for (const QJsonValue& t : topics)
            QVERIFY(t.toObject().value("topicId").toInt() <= 3);
        const QJsonArray daily = p.value("daily").toArray();
        const QJsonObject today = daily.last().toObject();
        QCOMPARE(today.value("count").toInt(), 23);
        QCOMPARE(
            today.value("date").toString(),
            QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), QTimeZone::utc())
                .date()
                .toString(Qt::ISODate));
        QCOMPARE(daily.first().toObject().value("count").toInt(), 0);
        QCOMPARE(daily.first().toObject().value("avgScore").toInt(), 0);
    }

    void streakCountsCalendarDays_data() {
        QTest::addColumn<QList<int>>("daysAgo");
        QTest::addColumn<int>("streak");
        QTest::addColumn<bool>("today");
        QTest::newRow("none") << QList<int>{} << 0 << false;
        QTest::newRow("today") << QList<int>{0} << 1 << true;
        QTest::newRow("yesterday, today still open") << QList<int>{1} << 1 << false;
        QTest::newRow("three in a row") << QList<int>{2, 1, 0} << 3 << true;
        QTest::newRow("gap breaks it") << QList<int>{4, 3, 1, 0} << 2 << true;
        QTest::newRow("two days ago only") << QList<int>{2} << 0 << false;
        QTest::newRow("twice on one day") << QList<int>{1, 1, 0} << 2 << true;
    }
    void streakCountsCalendarDays() {
        QFETCH(QList<int>, daysAgo);
        QFETCH(int, streak);
        QFETCH(bool, today);
        TestServer s;
        Learner l{s, s.registerUser("s@example.org")};
        for (int d : daysAgo) {
            s.advanceClock(-d * kDay);
            QCOMPARE(l.attempt("One two three.", "one two three").status, 200);
            s.advanceClock(d * kDay);
        }
        const QJsonObject p = l.progress();
        QCOMPARE(p.value("streakDays").toInt(), streak);
        QCOMPARE(p.value("practicedToday").toBool(), today);
        int total = 0;
        for (const QJsonValue& d : p.value("daily").toArray())
            total += d.toObject().value("count").toInt();
        QCOMPARE(total, daysAgo.size());
    }

    void reviewListsSentencesWhoseLatestScoreIsLow() {
        TestServer s;
        Learner l{s, s.registerUser("v@example.org")};
        l.attempt("The cat sat on the mat.", "the cat sat");                  // 50
        l.attempt("Birds fly south in winter.", "birds fly south in");        // 80
        l.attempt("Birds fly south in winter.", "birds fly south in winter"); // 100
        l.attempt("We meet at noon.", "we met at noon", QJsonValue::Null, 0, 4);
        const QJsonArray review =
            s.get("/review/" + l.id().toStdString(), l.token()).json.toArray();
        QCOMPARE(review.size(), 2);
        const QJsonObject first = review.at(0).toObject();
        QCOMPARE(first.value("sentence").toString(), QString("We meet at noon."));
        QCOMPARE(first.value("topicId").toInt(), 4);
        QCOMPARE(first.value("style").toString(), QString("friendly"));
        QCOMPARE(first.value("lastScore").toDouble(), 75.0);
        QCOMPARE(review.at(1).toObject().value("sentence").toString(),
                 QString("The cat sat on the mat."));
    }

    void comebacksNeedAPoorStartAndAStrongBest() {
        TestServer s;
        Learner l{s, s.registerUser("c@example.org")};
        l.attempt("I am going home now.", "I home");              // 40
        l.attempt("I am going home now.", "I am going home");     // 80
        l.attempt("I am going home now.", "I am going home now"); // 100
        l.attempt("She likes green tea.", "she likes tea");       // 75, never poor
        l.attempt("She likes green tea.", "she likes green tea");
        l.attempt("Open the window please.", "open"); // 25, no comeback yet
        const QJsonArray list =
            s.get("/comebacks/" + l.id().toStdString(), l.token()).json.toArray();
        QCOMPARE(list.size(), 1);
        const QJsonObject c = list.at(0).toObject();
        QCOMPARE(c.value("sentence").toString(), QString("I am going home now."));
        QCOMPARE(c.value("firstSpoken").toString(), QString("I home"));
        QCOMPARE(c.value("firstScore").toDouble(), 40.0);
        QCOMPARE(c.value("bestScore").toDouble(), 100.0);
    }

    void promotionAfterThirtyStrongAttemptsIsAnnouncedOnce() {
        TestServer s;
        Learner l{s, s.registerUser("u@example.org")};
        for (int i = 1; i <= 29; ++i)
            QCOMPARE(l.attempt("Ten out of ten.", "ten out of ten").obj().value("levelUp").toBool(),
                     false);
        const QJsonObject up = l.attempt("Ten out of ten.", "ten out of ten").obj();
        QCOMPARE(up.value("levelUp").toBool(), true);
        QCOMPARE(up.value("newLevel").toString(), QString("intermediate"));
        const QJsonObject next = l.attempt("Ten out of ten.", "ten out of ten").obj();
        QCOMPARE(next.value("levelUp").toBool(), false);
        QVERIFY(next.value("newLevel").isNull());
        QCOMPARE(l.progress().value("level").toString(), QString("intermediate"));
    }

    void weakAttemptsHoldPromotionBack() {
        TestServer s;
        Learner l{s, s.registerUser("w@example.org")};
        for (int i = 0; i < 40; ++i) {
            // Every fourth attempt at 50 keeps any 30 in a row below 90.
            const bool weak = i % 4 == 0;
            const QJsonObject r =
                l.attempt("One two three four.", weak ? "one two" : "one two three four").obj();
            QCOMPARE(r.value("levelUp").toBool(), false);
        }
    }

    void wordBankKeepsStarredAndMissedWords() {
        TestServer s;
        Learner l{s, s.registerUser("b@example.org")};
        const std::string bank = "/wordbank/" + l.id().toStdString();
        QCOMPARE(s.post("/wordbank/star",
                        {{"userId", l.id()},
                         {"word", "Reluctant"},
                         {"meaning", "unwilling"},
                         {"starred", true}},
                        l.token())
                     .status,
                 200);
        s.post("/wordbank/star",
               {{"userId", l.id()},
                {"word", "gist"},
                {"meaning", QJsonValue::Null},
                {"starred", true}},
               l.token());
        l.attempt("The weather forecast looks promising.", "the weather looks promising");
        QJsonObject wb = s.get(bank, l.token()).obj();
        QCOMPARE(wb.value("total").toInt(), 3);
        QStringList starred;
        for (const QJsonValue& w : wb.value("starred").toArray())
            starred << w.toObject().value("word").toString();
        QCOMPARE(QSet<QString>(starred.begin(), starred.end()),
                 QSet<QString>({"reluctant", "gist"}));
        // Every collected word is listed, so "total" can be looked into.
        QStringList all;
        for (const QJsonValue& w : wb.value("words").toArray())
            all << w.toObject().value("word").toString();
        QCOMPARE(QSet<QString>(all.begin(), all.end()),
                 QSet<QString>({"reluctant", "gist", "forecast"}));
        bool forecastDue = false;
        for (const QJsonValue& w : wb.value("due").toArray()) {
            if (w.toObject().value("word").toString() == "forecast") {
                forecastDue = true;
                QCOMPARE(w.toObject().value("kind").toString(), QString("missed"));
            }
        }
        QVERIFY(forecastDue);

        // Said correctly when due, the word waits: it leaves the due list.
        l.attempt("The weather forecast looks promising.", "the weather forecast looks promising");
        wb = s.get(bank, l.token()).obj();
        for (const QJsonValue& w : wb.value("due").toArray())
            QVERIFY(w.toObject().value("word").toString() != "forecast");
        // ...and is due again once its interval has passed.
        s.advanceClock(3 * kDay);
        bool dueAgain = false;
        for (const QJsonValue& w : s.get(bank, l.token()).obj().value("due").toArray())
            dueAgain |= w.toObject().value("word").toString() == "forecast";
        QVERIFY(dueAgain);

        QCOMPARE(s.post("/wordbank/star",
                        {{"userId", l.id()},
                         {"word", "gist"},
                         {"meaning", QJsonValue::Null},
                         {"starred", false}},
                        l.token())
                     .status,
                 200);
        wb = s.get(bank, l.token()).obj();
        QCOMPARE(wb.value("total").toInt(), 2);
        QCOMPARE(wb.value("starred").toArray().size(), 1);
    }

    void drillsBuildSentences() {
        TestServer s;
        Learner l{s, s.registerUser("d@example.org")};
        const Reply trap =
            s.post("/traps/drill", {{"userId", l.id()}, {"trap", "since-for"}}, l.token());
        QCOMPARE(trap.status, 200);
        QCOMPARE(trap.obj().value("topicId").toInt(), 92);
        QVERIFY(!trap.obj().value("rule").toString().isEmpty());
        QVERIFY(trap.obj().value("sentences").toArray().size() >= 3);
        QCOMPARE(
            s.post("/traps/drill", {{"userId", l.id()}, {"trap", "no-such"}}, l.token()).status,
            404);

        const Reply words =
            s.post("/wordbank/drill",
                   {{"userId", l.id()},
                    {"words", QJsonArray{"menu", "zyzzyva", "keep in touch", "touch keep"}}},
                   l.token());
        QCOMPARE(words.status, 200);
        QCOMPARE(words.obj().value("topicId").toInt(), 93);
        const QJsonArray ws = words.obj().value("sentences").toArray();
        QCOMPARE(ws.size(), 4);
        QVERIFY(wordsOf(ws.at(0).toObject().value("sentence").toString()).contains("menu"));
        QVERIFY(wordsOf(ws.at(1).toObject().value("sentence").toString()).contains("zyzzyva"));
        // A phrase is found where its words stand together; the same words
        // reversed are not that phrase.
        QVERIFY(wordsOf(ws.at(2).toObject().value("sentence").toString())
                    .join(' ')
                    .contains("keep in touch"));
        QCOMPARE(ws.at(3).toObject().value("sentence").toString(),
                 QString("Let me practice the phrase touch keep until it feels natural."));
        for (const QJsonValue& v : ws)
            QVERIFY(isSentence(v));

        // Without a list the server picks due words; an empty bank gives none.
        QCOMPARE(
            s.post("/wordbank/drill", {{"userId", l.id()}, {"words", QJsonValue::Null}}, l.token())
                .obj()
                .value("sentences")
                .toArray()
                .size(),
            0);
        l.attempt("Could I have the menu, please?", "could I have the please");
        const QJsonArray due =
            s.post("/wordbank/drill", {{"userId", l.id()}, {"words", QJsonValue::Null}}, l.token())
                .obj()
                .value("sentences")
                .toArray();
        QCOMPARE(due.size(), 1);
        QVERIFY(wordsOf(due.at(0).toObject().value("sentence").toString()).contains("menu"));

        const Reply focus = s.post(
            "/practice/drill", {{"userId", l.id()}, {"focus", "Words that slip: menu"}}, l.token());
        QCOMPARE(focus.status, 200);
        QCOMPARE(focus.obj().value("topicId").toInt(), 91);
        QVERIFY(!focus.obj().value("sentences").toArray().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestServerPractice)
#include "tst_server_practice.moc"
