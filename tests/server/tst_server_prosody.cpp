// How it was said, on the server's side of the wire: the coach's reading to
// hear, and the contour kept with each attempt and counted over the weeks.
#include "routes.h"
#include "server_fixture.h"
#include "uploads.h"

#include <QTest>

using namespace velorin::server;

namespace {

constexpr qint64 kDayMs = 24LL * 3600 * 1000;

QJsonObject attemptBody(const QJsonObject& auth, const QJsonValue& expected,
                        const QJsonValue& heard) {
    QJsonObject body{{"userId", idOf(auth)},
                     {"topicId", 1},
                     {"targetSentence", "Is it raining?"},
                     {"spokenTranscript", "is it raining"},
                     {"durationMs", 1400}};
    if (!expected.isUndefined())
        body.insert("contourExpected", expected);
    if (!heard.isUndefined())
        body.insert("contourHeard", heard);
    return body;
}

} // namespace

class TestServerProsody : public QObject {
    Q_OBJECT

private slots:
    // "Hear the coach's melody": the reading of any sentence of the
    // learner's, as 16 kHz mono PCM; nothing for a blank or endless text.
    void theCoachsReading_data() {
        QTest::addColumn<QJsonValue>("text");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::newRow("a question") << QJsonValue("Is it raining?") << true << 200;
        QTest::newRow("numbers and capitals") << QJsonValue("I HAVE 3 CATS.") << true << 200;
        QTest::newRow("blank") << QJsonValue("   ") << true << 400;
        QTest::newRow("too long") << QJsonValue(QString(501, 'a')) << true << 400;
        QTest::newRow("not text") << QJsonValue(5) << true << 400;
        QTest::newRow("not signed in") << QJsonValue("Is it raining?") << false << 401;
    }
    void theCoachsReading() {
        QFETCH(QJsonValue, text);
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        TestServer s;
        const QJsonObject a = s.registerUser("coach@example.org");
        const Reply r =
            s.post("/prosody/reference", {{"text", text}}, signedIn ? tokenOf(a) : QString());
        QCOMPARE(r.status, status);
        if (status != 200)
            return;
        QCOMPARE(r.header("Content-Type"), "audio/wav");
        const auto wav = parseWav(std::string_view(r.body.constData(), size_t(r.body.size())));
        QVERIFY(wav);
        QCOMPARE(wav->sampleRate, 16000);
        QCOMPARE(wav->channels, 1);
        QCOMPARE(wav->bitsPerSample, 16);
        QVERIFY2(wav->durationMs() > 600 && wav->durationMs() < 5000,
                 qPrintable(QString::number(wav->durationMs())));
        int loudest = 0;
        for (const int16_t x : wav->samples)
            loudest = std::max(loudest, std::abs(int(x)));
        QVERIFY(loudest > 3000);
    }

    // An attempt may carry the contour its take was judged on, both keys
    // or neither, each with a name it can have.
    void anAttemptsContour_data() {
        QTest::addColumn<QJsonValue>("expected");
        QTest::addColumn<QJsonValue>("heard");
        QTest::addColumn<int>("status");
        const QJsonValue none;
        QTest::newRow("neither") << none << none << 200;
        QTest::newRow("both null")
            << QJsonValue(QJsonValue::Null) << QJsonValue(QJsonValue::Null) << 200;
        QTest::newRow("rise heard rise") << QJsonValue("rise") << QJsonValue("rise") << 200;
        QTest::newRow("fall heard level") << QJsonValue("fall") << QJsonValue("level") << 200;
        QTest::newRow("level is never asked for")
            << QJsonValue("level") << QJsonValue("rise") << 400;
        QTest::newRow("unknown heard") << QJsonValue("rise") << QJsonValue("up") << 400;
        QTest::newRow("empty text") << QJsonValue("") << QJsonValue("") << 400;
        QTest::newRow("capitals") << QJsonValue("RISE") << QJsonValue("rise") << 400;
        QTest::newRow("only expected") << QJsonValue("rise") << none << 400;
        QTest::newRow("only heard") << none << QJsonValue("fall") << 400;
        QTest::newRow("not text") << QJsonValue(1) << QJsonValue("rise") << 400;
    }
    void anAttemptsContour() {
        QFETCH(QJsonValue, expected);
        QFETCH(QJsonValue, heard);
        QFETCH(int, status);
        TestServer s;
        const QJsonObject a = s.registerUser("contour@example.org");
        const Reply r = s.post("/practice/attempt", attemptBody(a, expected, heard), tokenOf(a));
        QCOMPARE(r.status, status);
        // A refused attempt leaves nothing behind.
        QCOMPARE(
            s.get("/progress/" + idOf(a).toStdString(), tokenOf(a)).obj()["totalAttempts"].toInt(),
            status == 200 ? 1 : 0);
    }

    // Questions said with a rising voice, this week against last: only
    // attempts whose sentence asked to rise, disputed ones left out, each in
    // the learner's week it was made.
    void risingQuestionsThisWeekAndLast() {
        TestServer s;
        const QJsonObject a = s.registerUser("weeks@example.org");
        const std::string progress = "/progress/" + idOf(a).toStdString();
        auto say = [&](const QJsonValue& expected, const QJsonValue& heard) {
            const Reply r =
                s.post("/practice/attempt", attemptBody(a, expected, heard), tokenOf(a));
            if (r.status != 200)
                QTest::qFail("an attempt was refused", __FILE__, __LINE__);
            return qint64(r.obj().value("attemptId").toDouble());
        };
        const QJsonObject before = s.get(progress, tokenOf(a)).obj();
        QCOMPARE(before["risingQuestions"].toObject(),
                 QJsonObject({{"thisWeek", QJsonObject{{"rose", 0}, {"asked", 0}}},
                              {"lastWeek", QJsonObject{{"rose", 0}, {"asked", 0}}}}));
        // Fourteen days ago: in neither week.
        say("rise", "rise");
        s.advanceClock(4 * kDayMs);
        // Last week: ten days ago, and its first day seven days ago.
        say("rise", "rise");
        say("rise", "fall");
        say("rise", "level");
        say("fall", "fall");
        s.advanceClock(3 * kDayMs);
        say("rise", "rise");
        // This week: its first day, six days ago, and today.
        s.advanceClock(kDayMs);
        say("rise", "fall");
        s.advanceClock(6 * kDayMs);
        say("rise", "rise");
        say("rise", "level");
        say("fall", "rise");
        say(QJsonValue(), QJsonValue());
        const qint64 disputed = say("rise", "rise");
        QCOMPARE(s.post("/practice/attempt/" + std::to_string(disputed) + "/dispute",
                        {{"userId", idOf(a)}, {"disputed", true}}, tokenOf(a))
                     .status,
                 200);
        const QJsonObject rising = s.get(progress, tokenOf(a)).obj()["risingQuestions"].toObject();
        QCOMPARE(rising["thisWeek"].toObject(), QJsonObject({{"rose", 1}, {"asked", 3}}));
        QCOMPARE(rising["lastWeek"].toObject(), QJsonObject({{"rose", 2}, {"asked", 4}}));
    }
};

QTEST_GUILESS_MAIN(TestServerProsody)
#include "tst_server_prosody.moc"
