// The level check's state against fake devices and a scripted server: the
// benchmark score and the line comparing it with the last check, resuming
// after a failed transcription, and the checks that never start.
#include "api.h"
#include "await.h"
#include "levelcheck.h"
#include "screen_rig.h"

#include <QtTest>

namespace {
// Ten words each, so every wrong word costs exactly ten points.
const QStringList kBenchmark{"we usually take the bus to work every single morning",
                             "my sister always reads the news before she goes out",
                             "they will call us back as soon as they can"};

QByteArray benchmarkReply(const QStringList& sentences) {
    QJsonArray list;
    for (const QString& s : sentences)
        list.append(s);
    return QJsonDocument(QJsonObject{{"level", "intermediate"},
                                     {"sentences", list},
                                     {"history", QJsonArray()}})
        .toJson(QJsonDocument::Compact);
}

QByteArray heard(const QString& text) {
    return QJsonDocument(QJsonObject{{"text", text}, {"durationMs", 2500}, {"pauseCount", 0}})
        .toJson(QJsonDocument::Compact);
}
} // namespace

class TestLevelCheck : public QObject, ScreenRig {
    Q_OBJECT

    std::unique_ptr<LevelCheckScreen> opened() {
        auto s = std::make_unique<LevelCheckScreen>();
        s->setProperty("userId", "u1");
        await(s->_load());
        return s;
    }
    // One sentence: tap, tap, and the transcription comes back.
    static void say(LevelCheckScreen& s) {
        await(s._toggleMic());
        QCOMPARE(s.phase(), LevelCheckScreen::Recording);
        await(s._toggleMic());
    }

private slots:
    void init() { setUpScreen(); }
    void cleanup() { tearDownScreen(); }

    void scoreAndComparison_data() {
        QTest::addColumn<QStringList>("spoken");
        QTest::addColumn<QByteArray>("previous"); // JSON
        QTest::addColumn<double>("benchmark");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("trend");
        const QStringList s8090100{"we usually take a bus to work each single morning",
                                   "my sister always read the news before she goes out",
                                   kBenchmark.at(2)};
        QTest::newRow("80, 90, 100 against 85.25")
            << s8090100 << QByteArray("85.25") << 90.0
            << QString::fromUtf8("▲ 5 points better than your last check") // 90 % against 85 %
            << int(LevelCheckScreen::Better);
        QTest::newRow("equal") << s8090100 << QByteArray("90") << 90.0
                               << QString::fromUtf8("The same score as your last check")
                               << int(LevelCheckScreen::Better);
        QTest::newRow("3.04 lower")
            << s8090100 << QByteArray("93.04") << 90.0
            << QString::fromUtf8("▼ 3 points below your last check — off day, try again soon")
            << int(LevelCheckScreen::Worse);
        QTest::newRow("first check")
            << kBenchmark << QByteArray("null") << 100.0
            << QString::fromUtf8("This is your baseline. Come back in a few weeks — same "
                                 "sentences, and the difference will be real proof.")
            << int(LevelCheckScreen::Baseline);
        QTest::newRow("a blank answer scores 0")
            << QStringList{"   ", kBenchmark.at(1), kBenchmark.at(2)} << QByteArray("null")
            << 200.0 / 3 << QString() << int(LevelCheckScreen::Baseline);
    }
    void scoreAndComparison() {
        QFETCH(QStringList, spoken);
        QFETCH(QByteArray, previous);
        QFETCH(double, benchmark);
        QFETCH(QString, line);
        QFETCH(int, trend);
        // In the order the screen asks: the benchmark, three recordings, the submission.
        server->enqueue(200, benchmarkReply(kBenchmark));
        for (const QString& text : spoken)
            server->enqueue(200, heard(text));
        server->enqueue(200, R"({"previousScore":)" + previous + "}");
        auto s = opened();
        QCOMPARE(s->phase(), LevelCheckScreen::Intro);
        QCOMPARE(s->introText().left(32), QString("You'll say the same 3 sentences "));
        s->start();
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(s->index(), i);
            QCOMPARE(s->progressText(), QString("Sentence %1 of 3").arg(i + 1));
            say(*s);
        }
        QCOMPARE(s->phase(), LevelCheckScreen::Done);
        QCOMPARE(requestsTo("/api/transcribe"), 3); // no fourth sentence
        QCOMPARE(s->_average(), benchmark);
        const QJsonObject body = lastBody("/api/levelcheck");
        QCOMPARE(body.value("userId").toString(), QString("u1"));
        QCOMPARE(body.value("score").toDouble(), benchmark);
        if (!line.isEmpty())
            QCOMPARE(s->resultLine(), line);
        QCOMPARE(int(s->trend()), trend);
    }

    // Each sentence of a finished check with its score, its words marked and
    // its change from the last check on this device; the next check compares
    // with this one.
    void sentenceResults() {
        const QStringList spoken{"we usually take a bus to work each single morning",
                                 "my sister always reads the news before she goes out",
                                 "they will call back as soon as they can"};
        const auto check = [&](const QStringList& said) {
            server->enqueue(200, benchmarkReply(kBenchmark));
            for (const QString& text : said)
                server->enqueue(200, heard(text));
            server->enqueue(200, R"({"previousScore":null})");
            auto s = opened();
            s->start();
            for (int i = 0; i < 3; ++i)
                say(*s);
            return s;
        };
        const auto column = [](const QVariantList& results, const char* key) {
            QStringList out;
            for (const QVariant& r : results)
                out.append(r.toMap().value(key).toString());
            return out;
        };

        auto first = check(spoken);
        QCOMPARE(first->phase(), LevelCheckScreen::Done);
        const QVariantList results = first->results();
        QCOMPARE(column(results, "sentence"), kBenchmark);
        QCOMPARE(column(results, "scoreText"), (QStringList{"80%", "100%", "90%"}));
        QCOMPARE(column(results, "change"), (QStringList{"", "", ""}));
        QStringList marked;
        for (const QVariant& m : results.at(0).toMap().value("marks").toList())
            if (m.toMap().value("kind").toString() != "same")
                marked.append(m.toMap().value("reading").toString());
        QCOMPARE(marked, (QStringList{"the, you said a", "every, you said each"}));

        auto second = check(kBenchmark);
        QCOMPARE(column(second->results(), "change"),
                 (QStringList{QString::fromUtf8("▲ 20 points"), "Same as last time",
                              QString::fromUtf8("▲ 10 points")}));
        QVERIFY(second->results().at(0).toMap().value("better").toBool());
        QVERIFY(!second->results().at(1).toMap().value("better").toBool());
    }

    // A finished check the server stored can be disputed, and the dispute
    // taken back; without an id from the server there is nothing to dispute.
    void disputeAFinishedCheck_data() {
        QTest::addColumn<QByteArray>("submitted");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("notice");
        QTest::newRow("disputed") << QByteArray(R"({"previousScore":null,"checkId":9})") << 200
                                  << QString::fromUtf8(LevelCheckScreen::disputedNotice);
        QTest::newRow("refused") << QByteArray(R"({"previousScore":null,"checkId":9})") << 404
                                 << QString::fromUtf8(LevelCheckScreen::disputeFailedNotice);
        QTest::newRow("an older server")
            << QByteArray(R"({"previousScore":null})") << 200 << QString();
    }
    void disputeAFinishedCheck() {
        QFETCH(QByteArray, submitted);
        QFETCH(int, status);
        QFETCH(QString, notice);
        server->route("/api/levelcheck/9/dispute", status, "{}");
        server->route("/api/levelcheck/", 200, benchmarkReply(kBenchmark.mid(0, 1)));
        server->route("/api/transcribe", 200, heard(kBenchmark.at(0)));
        server->route("/api/levelcheck", 200, submitted);
        auto s = opened();
        s->start();
        say(*s);
        QCOMPARE(s->phase(), LevelCheckScreen::Done);
        const bool storedCheck = !notice.isEmpty();
        QCOMPARE(s->canDispute(), storedCheck);
        await(s->_toggleDispute());
        QCOMPARE(requestsTo("/api/levelcheck/9/dispute"), storedCheck ? 1 : 0);
        QCOMPARE(s->disputed(), storedCheck && status == 200);
        if (storedCheck) {
            QCOMPARE(lastBody("/api/levelcheck/9/dispute"),
                     (QJsonObject{{"userId", "u1"}, {"disputed", true}}));
            QCOMPARE(notices->text(), notice);
        }
        if (s->disputed()) {
            await(s->_toggleDispute());
            QCOMPARE(lastBody("/api/levelcheck/9/dispute").value("disputed"), QJsonValue(false));
            QVERIFY(!s->disputed());
        }
        QVERIFY(!s->disputing());
    }

    void failedSubmissionIsABaseline() {
        server->route("/api/levelcheck/", 200, benchmarkReply(kBenchmark.mid(0, 1)));
        server->route("/api/transcribe", 200, heard(kBenchmark.at(0)));
        server->route("/api/levelcheck", 500, R"({"error":"disk full"})");
        auto s = opened();
        s->start();
        say(*s);
        QCOMPARE(s->phase(), LevelCheckScreen::Done);
        QCOMPARE(s->trend(), LevelCheckScreen::Baseline);
        QVERIFY(!notices->shown());
    }

    void resumesAfterAFailedTranscription() {
        server->enqueue(200, benchmarkReply(kBenchmark));
        server->enqueue(200, heard(kBenchmark.at(0)));
        server->enqueue(502, R"({"error":"recognizer down"})");
        auto s = opened();
        s->start();
        say(*s);
        QCOMPARE(s->index(), 1);
        say(*s);
        QCOMPARE(s->phase(), LevelCheckScreen::Error);
        QCOMPARE(s->errorText(), QString::fromUtf8("Transcription failed — try again."));
        QCOMPARE(s->index(), 1);
        QCOMPARE(s->scores(), QList<double>{100.0});
        const QString failedFile = fakes.recorder->started.last();
        QVERIFY(QFileInfo(failedFile).fileName().startsWith("velorin-check-"));
        QVERIFY(QFile::exists(failedFile)); // kept until the next recording

        server->enqueue(200, benchmarkReply(kBenchmark)); // "Retry"
        server->enqueue(200, heard(kBenchmark.at(1)));
        server->enqueue(200, heard(kBenchmark.at(2)));
        server->enqueue(200, R"({"previousScore":null})");
        await(s->_load());
        QCOMPARE(s->phase(), LevelCheckScreen::Intro);
        s->start();
        QCOMPARE(s->sentence(), kBenchmark.at(1));
        say(*s);
        QVERIFY(!QFile::exists(failedFile));
        say(*s);
        QCOMPARE(s->phase(), LevelCheckScreen::Done);
        QCOMPARE(s->scores(), (QList<double>{100.0, 100.0, 100.0}));
    }

    void checksThatNeverStart_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("server error")
            << 500 << QByteArray("{}") << QString("Could not load the level check.");
        QTest::newRow("no history key")
            << 200 << QByteArray(R"({"level":"beginner","sentences":["a"]})")
            << QString("Could not load the level check.");
        QTest::newRow("empty benchmark")
            << 200 << QByteArray(R"({"level":"advanced","sentences":[],"history":[]})")
            << QString("There are no level-check sentences for your level yet. Meanwhile, practice "
                       "a topic from Home.");
    }
    void checksThatNeverStart() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        server->route("/api/levelcheck/", status, reply);
        auto s = opened();
        QCOMPARE(s->phase(), LevelCheckScreen::Error);
        QCOMPARE(s->errorText(), error);
        // Only an error that trying again can mend offers to try again.
        QCOMPARE(s->benchmarkEmpty(), QByteArray(QTest::currentDataTag()) == "empty benchmark");
        s->start();
        await(s->_toggleMic());
        QCOMPARE(s->phase(), LevelCheckScreen::Error);
        QVERIFY(fakes.recorder->started.isEmpty());
    }

    void microphoneRefusedOrSilent() {
        server->route("/api/levelcheck/", 200, benchmarkReply(kBenchmark));
        auto s = opened();
        s->start();
        fakes.recorder->permission = false;
        await(s->_toggleMic());
        QCOMPARE(s->phase(), LevelCheckScreen::Ready);
        QVERIFY(fakes.recorder->started.isEmpty());
    }

    void doneClosesThePageWithTrue() {
        root->replaceAll("MainShell");
        QVariant result;
        auto opener = [](Navigator* nav, QVariant* out) -> QCoro::Task<> {
            *out = co_await nav->push("LevelCheckScreen");
        }(root.get(), &result);
        QCOMPARE(root->currentPage(), QString("LevelCheckScreen"));
        LevelCheckScreen s;
        s.setNavigator(root.get());
        s.done();
        QCOMPARE(root->currentPage(), QString("MainShell"));
        QCOMPARE(result, QVariant(true));
    }
};

QTEST_MAIN(TestLevelCheck)
#include "tst_levelcheck.moc"
