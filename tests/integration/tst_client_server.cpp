// The app's own client against the real velorin-server: a learner's whole
// journey, checking what the app parses at each step.
#include "api.h"
#include "await.h"
#include "fake_services.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class TestClientServer : public QObject {
    Q_OBJECT

private:
    FakeServices fakes{};
    QTemporaryDir data;
    QProcess server;

private slots:
    void initTestCase() {
        fakes = FakeServices::install();
        server.setProgram(QStringLiteral(VELORIN_SERVER_BINARY));
        server.setArguments({"--bind", "127.0.0.1", "--port", "0", "--data-dir", data.path()});
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start();
        QVERIFY(server.waitForStarted(10000));
        static const QRegularExpression listening(QStringLiteral("listening on (http://\\S+/api)"));
        QString seen;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            server.waitForReadyRead(200);
            seen += QString::fromUtf8(server.readAllStandardError());
            const auto m = listening.match(seen);
            if (m.hasMatch()) {
                Api::reset();
                Api::baseUrl = m.captured(1).remove(QRegularExpression(",$"));
                return;
            }
        }
        QFAIL(qPrintable("server did not start: " + seen));
    }

    void cleanupTestCase() {
        server.terminate();
        server.waitForFinished(10000);
    }

    void journey() {
        await(Api::health());

        const QJsonObject user = await(
            Api::registerUser("Ann Lee", "ann@example.com", "secret1", "beginner", std::nullopt));
        const QString id = user.value("id").toString();
        QVERIFY(!id.isEmpty());
        QVERIFY(user.value("recoveryCode").isString());
        QVERIFY(Api::token.has_value());
        QCOMPARE(fakes.settings->getString("userId"), std::optional<QString>(id));

        const QList<Topic> topics = await(Api::topics());
        QCOMPARE(topics.size(), 10);
        QCOMPARE(topics.first().id, 1);

        const QList<SentenceInfo> sentences = await(Api::generateSentences(id, 3, "travel"));
        QVERIFY(!sentences.isEmpty());

        // One perfect attempt and one poor one.
        AttemptSubmission good;
        good.userId = id;
        good.topicId = 3;
        good.targetSentence = sentences.first().sentence;
        good.spokenTranscript = sentences.first().sentence;
        good.style = "travel";
        good.durationMs = 2400;
        good.pauseCount = 0;
        const AttemptResult perfect = await(Api::submitAttempt(good));
        QCOMPARE(perfect.score, 100.0);
        QVERIFY(!perfect.feedback.isEmpty());

        AttemptSubmission poor = good;
        poor.spokenTranscript = "completely different words";
        poor.durationMs = std::nullopt;
        const AttemptResult low = await(Api::submitAttempt(poor));
        QVERIFY(low.score < 60);
        QCOMPARE(low.fluencyScore, 0.0); // not measured for a typed attempt

        const QJsonObject progress = await(Api::progress(id));
        QCOMPARE(progress.value("totalAttempts").toInt(), 2);
        QCOMPARE(progress.value("todayCount").toInt(), 2);

        const QList<ReviewItem> review = await(Api::review(id));
        QCOMPARE(review.size(), 1);
        QCOMPARE(review.first().topicId, 3);
        await(Api::comebacks(id));

        const LevelCheck check = await(Api::levelCheck(id));
        QVERIFY(check.sentences.size() >= 8);
        QCOMPARE(await(Api::submitLevelCheck(id, 72.5)).previousScore, std::optional<double>());
        QCOMPARE(await(Api::submitLevelCheck(id, 80)).previousScore, std::optional<double>(72.5));

        await(Api::starWord(id, "platform", true, QString("where trains stop")));
        const WordBank bank = await(Api::wordBank(id));
        QVERIFY(std::any_of(bank.starred.cbegin(), bank.starred.cend(),
                            [](const WordEntry& w) { return w.word == "platform"; }));

        const Drill words = await(Api::wordBankDrill(id, std::nullopt));
        QVERIFY(!words.sentences.isEmpty());
        const Drill drill = await(Api::drill(id, "past tense"));
        QVERIFY(!drill.sentences.isEmpty());
        QVERIFY(drill.topicId >= 90);

        // Signing in again gives a new session that works.
        const QJsonObject again = await(Api::login("ann@example.com", "secret1"));
        QCOMPARE(again.value("id").toString(), id);
        QVERIFY(!again.contains("recoveryCode"));
        await(Api::progress(id));
    }

    void wrongPasswordIsA401ThatKeepsTheSession() {
        const std::optional<QString> before = Api::token;
        try {
            await(Api::login("ann@example.com", "wrong-password"));
            QFAIL("login with a wrong password succeeded");
        } catch (const ApiException& e) {
            QCOMPARE(e.statusCode, 401);
        }
        QCOMPARE(Api::token, before);
    }
};

QTEST_GUILESS_MAIN(TestClientServer)
#include "tst_client_server.moc"
