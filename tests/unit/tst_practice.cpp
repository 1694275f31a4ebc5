// The practice session's state machine against fake devices, a fake model
// runtime and a scripted server.
#include "api.h"
#include "await.h"
#include "fake_services.h"
#include "local_ai.h"
#include "navigator.h"
#include "practice.h"
#include "scripted_server.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {
const QByteArray kTwoSentences =
    R"({"sentences":[{"sentence":"I would like a coffee please."},{"sentence":"Where is the station?","grammar":"g"}]})";
const QByteArray kDeviceSentences =
    R"({"sentences":[{"sentence":"The weather is lovely today.","grammar":"","vocab":[],"boosters":[]}]})";

QByteArray attemptReply(double score, bool levelUp = false) {
    return QStringLiteral(
               R"({"score":%1,"fluencyScore":null,"feedback":"ok","levelUp":%2,"newLevel":"intermediate"})")
        .arg(score)
        .arg(levelUp ? "true" : "false")
        .toUtf8();
}
} // namespace

class TestPractice : public QObject {
    Q_OBJECT

private:
    FakeServices fakes{};
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<NoticeArea> notices;
    std::unique_ptr<Navigator> root;

    std::unique_ptr<PracticeScreen>
    session(std::optional<QList<PracticeItem>> preset = std::nullopt) {
        auto s = std::make_unique<PracticeScreen>();
        s->setInputs("u1", Topic{3, "Travel", "Trips and places", ""}, "casual");
        s->setPresetItems(std::move(preset));
        return s;
    }
    void serverDown() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        Api::baseUrl = QString("http://127.0.0.1:%1/api").arg(probe.serverPort());
    }
    QJsonObject lastBody(const QByteArray& path) const {
        for (auto it = server->requests.crbegin(); it != server->requests.crend(); ++it)
            if (it->path == path)
                return QJsonDocument::fromJson(it->body).object();
        return {};
    }
    int requestsTo(const QByteArray& path) const {
        int n = 0;
        for (const auto& r : server->requests)
            n += r.path == path;
        return n;
    }

private slots:
    void init() {
        Api::reset();
        LocalAi::_forgetModelForTesting();
        fakes = FakeServices::install();
        server = std::make_unique<ScriptedServer>();
        Api::baseUrl = server->baseUrl() + "/api";
        Api::token = "t";
        notices = std::make_unique<NoticeArea>();
        root = std::make_unique<Navigator>(notices.get());
        navigatorKey = root.get();
    }
    void cleanup() { navigatorKey = nullptr; }

    void presetNeverGenerates() {
        serverDown();
        auto s = session(QList<PracticeItem>{{"Sentence one.", 5, "formal", "", {}, {}}});
        await(s->_init());
        QCOMPARE(s->phase(), PracticeScreen::Ready);
        QCOMPARE(s->sentence(), QString("Sentence one."));
        QVERIFY(fakes.modelRuntime->prompts.isEmpty());
    }

    void emptySetNeverReachesReady_data() {
        QTest::addColumn<bool>("preset");
        QTest::newRow("generated") << false;
        QTest::newRow("preset") << true;
    }
    void emptySetNeverReachesReady() {
        QFETCH(bool, preset);
        server->route("/api/practice/generate", 200, R"({"sentences":[]})");
        auto s = preset ? session(QList<PracticeItem>{}) : session();
        await(s->_init());
        QCOMPARE(s->phase(), PracticeScreen::Error);
        QCOMPARE(s->errorMessage(),
                 QString("Could not generate sentences.\nIs the backend and Ollama running?"));
    }

    void generationAndFallback_data() {
        QTest::addColumn<QString>("server"); // up, down, http500
        QTest::addColumn<bool>("modelInstalled");
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("onDevice");
        QTest::newRow("server") << "up" << false << int(PracticeScreen::Ready) << false;
        QTest::newRow("down, model installed")
            << "down" << true << int(PracticeScreen::Ready) << true;
        QTest::newRow("down, no model") << "down" << false << int(PracticeScreen::Error) << false;
        QTest::newRow("HTTP error: no fallback")
            << "http500" << true << int(PracticeScreen::Error) << false;
    }
    void generationAndFallback() {
        QFETCH(QString, server);
        QFETCH(bool, modelInstalled);
        QFETCH(int, phase);
        QFETCH(bool, onDevice);
        fakes.modelRuntime->installed = modelInstalled;
        fakes.modelRuntime->replies = {QString::fromUtf8(kDeviceSentences)};
        if (server == "up")
            this->server->route("/api/practice/generate", 200, kTwoSentences);
        else if (server == "http500")
            this->server->route("/api/practice/generate", 500, "{}");
        else
            serverDown();
        auto s = session();
        await(s->_init());
        QCOMPARE(int(s->phase()), phase);
        QCOMPARE(s->onDevice(), onDevice);
        if (server == "up") {
            const QJsonObject body = lastBody("/api/practice/generate");
            QCOMPARE(body.value("topicId").toInt(), 3);
            QCOMPARE(body.value("style").toString(), QString("casual"));
            QCOMPARE(s->count(), 2);
            QCOMPARE(s->items().at(1).topicId, 3);
            QCOMPARE(s->items().at(1).grammar, QString("g"));
        }
        if (onDevice)
            QCOMPARE(s->sentence(), QString("The weather is lovely today."));
    }

    void recordTranscribeSubmit() {
        server->route("/api/practice/generate", 200, kTwoSentences);
        server->route(
            "/api/transcribe", 200,
            R"({"text":"I would like a coffee please","durationMs":2480.7,"pauseCount":1})");
        server->route("/api/practice/attempt", 200, attemptReply(100, true));
        auto s = session();
        await(s->_init());
        QSignalSpy confetti(s.get(), &PracticeScreen::confetti);
        await(s->_toggleListening());
        QCOMPARE(s->phase(), PracticeScreen::Listening);
        const QString path = fakes.recorder->currentPath;
        QVERIFY(QFileInfo(path).fileName().startsWith("velorin-"));
        QVERIFY(path.endsWith(".wav"));
        await(s->_toggleListening());
        QCOMPARE(s->phase(), PracticeScreen::Result);
        QCOMPARE(s->recordingPath().value_or(QString()), path);
        QCOMPARE(confetti.count(), 1);
        QVERIFY(notices->text().contains("promoted to intermediate"));
        const QJsonObject body = lastBody("/api/practice/attempt");
        QCOMPARE(body.value("durationMs").toInt(), 2480);
        QCOMPARE(body.value("pauseCount").toInt(), 1);
        QCOMPARE(body.value("spokenTranscript").toString(),
                 QString("I would like a coffee please"));
        QVERIFY(body.contains("confidence") && body.value("confidence").isNull());
        s->_next();
        QVERIFY(!QFile::exists(path)); // moving on deletes the recording
        QCOMPARE(s->index(), 1);
    }

    void blankTranscriptionDeletesTheFile() {
        server->route("/api/practice/generate", 200, kTwoSentences);
        server->route("/api/transcribe", 200, R"({"text":"   ","durationMs":900,"pauseCount":0})");
        auto s = session();
        await(s->_init());
        await(s->_toggleListening());
        const QString path = fakes.recorder->currentPath;
        await(s->_toggleListening());
        QCOMPARE(s->phase(), PracticeScreen::Ready);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!s->recordingPath());
        QCOMPARE(notices->text(),
                 QString::fromUtf8("I couldn't hear any words — try speaking a bit louder."));
        QCOMPARE(requestsTo("/api/practice/attempt"), 0);
    }

    void failures_data() {
        QTest::addColumn<QByteArray>("failing");
        QTest::addColumn<QString>("message");
        QTest::newRow("transcription")
            << QByteArray("/api/transcribe")
            << "Could not transcribe your recording. Is the backend running?";
        QTest::newRow("submission")
            << QByteArray("/api/practice/attempt") << "Could not check your sentence. Try again.";
    }
    void failures() {
        QFETCH(QByteArray, failing);
        QFETCH(QString, message);
        server->route("/api/practice/generate", 200, kTwoSentences);
        server->route(failing, 500, "{}");
        server->route("/api/transcribe", 200,
                      R"({"text":"hello","durationMs":900,"pauseCount":0})");
        auto s = session();
        await(s->_init());
        await(s->_toggleListening());
        await(s->_toggleListening());
        QCOMPARE(s->phase(), PracticeScreen::Error);
        QCOMPARE(s->errorMessage(), message);
    }

    void typedAttemptWithoutMicrophone() {
        fakes.recorder->permission = false;
        server->route("/api/practice/generate", 200, kTwoSentences);
        server->route("/api/practice/attempt", 200, attemptReply(99));
        auto s = session();
        await(s->_init());
        QSignalSpy sheet(s.get(), &PracticeScreen::typeFallbackRequested);
        QSignalSpy confetti(s.get(), &PracticeScreen::confetti);
        await(s->_toggleListening());
        QCOMPARE(sheet.count(), 1);
        QCOMPARE(s->phase(), PracticeScreen::Ready);
        s->submitTyped("   "); // empty: nothing happens
        QCOMPARE(requestsTo("/api/practice/attempt"), 0);
        s->submitTyped(" I would like a coffee ");
        QTRY_COMPARE(s->phase(), PracticeScreen::Result);
        const QJsonObject body = lastBody("/api/practice/attempt");
        QVERIFY(body.contains("durationMs") && body.value("durationMs").isNull());
        QCOMPARE(body.value("pauseCount").toInt(), 0);
        QCOMPARE(body.value("spokenTranscript").toString(), QString("I would like a coffee"));
        QCOMPARE(confetti.count(), 0); // 99 is not 100
    }

    void retriesCountInTheAverage() {
        fakes.recorder->permission = false;
        server->route("/api/practice/generate", 200, kTwoSentences);
        auto s = session();
        await(s->_init());
        for (double score : {40.0, 70.0, 100.0}) {
            server->enqueue(200, attemptReply(score));
            s->submitTyped("something");
            QTRY_COMPARE(s->phase(), PracticeScreen::Result);
            if (score < 100)
                s->_retry();
        }
        s->_next();
        server->enqueue(200, attemptReply(90));
        s->submitTyped("something");
        QTRY_COMPARE(s->phase(), PracticeScreen::Result);
        s->_next();
        QCOMPARE(s->phase(), PracticeScreen::Finished);
        QCOMPARE(s->scores(), (QList<double>{40, 70, 100, 90}));
        QCOMPARE(s->average(), 75.0);
    }

    void onDeviceScoresLocally_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("score");
        QTest::addColumn<int>("confetti");
        QTest::newRow("exact") << "The weather is lovely today" << 100.0 << 1;
        QTest::newRow("one word off") << "The weather is lovely now" << 80.0 << 0;
    }
    void onDeviceScoresLocally() {
        QFETCH(QString, typed);
        QFETCH(double, score);
        QFETCH(int, confetti);
        fakes.settings->setString("aiEngine", "device");
        fakes.modelRuntime->installed = true;
        fakes.modelRuntime->replies = {QString::fromUtf8(kDeviceSentences), "Nice work!"};
        auto s = session();
        await(s->_init());
        QVERIFY(s->onDevice());
        QSignalSpy sheet(s.get(), &PracticeScreen::typeFallbackRequested);
        QSignalSpy burst(s.get(), &PracticeScreen::confetti);
        await(s->_toggleListening());
        QCOMPARE(sheet.count(), 1);
        s->submitTyped(typed);
        QTRY_COMPARE(s->phase(), PracticeScreen::Result);
        QCOMPARE(s->result()->score, score);
        QCOMPARE(burst.count(), confetti);
        QVERIFY(server->requests.isEmpty()); // nothing reaches the server
    }

    void starRevertsOnFailure_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("starred");
        QTest::newRow("saved") << 200 << true;
        QTest::newRow("server error reverts") << 500 << false;
    }
    void starRevertsOnFailure() {
        QFETCH(int, status);
        QFETCH(bool, starred);
        server->route("/api/wordbank/star", status, "{}");
        auto s = session(QList<PracticeItem>{{"A sentence.", 3, "casual", "", {}, {}}});
        await(s->_init());
        auto task = s->_toggleStar("lovely", "");
        QVERIFY(s->starred().contains("lovely")); // at once, before the answer
        await(std::move(task));
        QCOMPARE(s->starred().contains("lovely"), starred);
        QCOMPARE(notices->shown(), starred);
        const QJsonObject body = lastBody("/api/wordbank/star");
        QVERIFY(body.contains("meaning") && body.value("meaning").isNull());
    }
};

QTEST_GUILESS_MAIN(TestPractice)
#include "tst_practice.moc"
