// Who may touch what: every route that names a user refuses another user's
// token, and acknowledged writes survive the process being killed.
#include "server_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <httplib.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

std::string pngBytes() {
    return std::string("\x89PNG\r\n\x1A\n", 8) + std::string(64, '\0');
}

// Starts the built server on a free port; returns the port, 0 on failure.
int startBinary(QProcess& server, const QString& db) {
    server.start(VELORIN_SERVER_BINARY, {"--port", "0", "--db", db, "--quiet"});
    if (!server.waitForStarted())
        return 0;
    static const QRegularExpression listening("listening on http://[^:]+:(\\d+)/api");
    QByteArray err;
    for (int i = 0; i < 200; ++i) {
        server.waitForReadyRead(50);
        err += server.readAllStandardError();
        const auto m = listening.match(QString::fromUtf8(err));
        if (m.hasMatch())
            return m.captured(1).toInt();
    }
    return 0;
}

} // namespace

class TestServerAccess : public QObject {
    Q_OBJECT

private slots:
    // User A's token with user B's id: 403 everywhere, and nothing of B's
    // in the answer.
    void everyRouteRefusesAnotherUsersId_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        const QJsonObject none;
        QTest::newRow("users get") << "GET"
                                   << "/users/B" << none;
        QTest::newRow("users put")
            << "PUT"
            << "/users/B" << QJsonObject{{"name", "x"}, {"level", "beginner"}, {"dailyGoal", 5}};
        QTest::newRow("review") << "GET"
                                << "/review/B" << none;
        QTest::newRow("progress") << "GET"
                                  << "/progress/B" << none;
        QTest::newRow("comebacks") << "GET"
                                   << "/comebacks/B" << none;
        QTest::newRow("insights") << "GET"
                                  << "/insights/B" << none;
        QTest::newRow("report") << "GET"
                                << "/report/B" << none;
        QTest::newRow("story task") << "GET"
                                    << "/story/task/B" << none;
        QTest::newRow("level check get") << "GET"
                                         << "/levelcheck/B" << none;
        QTest::newRow("word bank") << "GET"
                                   << "/wordbank/B" << none;
        QTest::newRow("generate") << "POST"
                                  << "/practice/generate"
                                  << QJsonObject{{"userId", "B"},
                                                 {"topicId", 1},
                                                 {"count", 5},
                                                 {"style", "friendly"}};
        QTest::newRow("attempt")
            << "POST"
            << "/practice/attempt"
            << QJsonObject{{"userId", "B"},           {"topicId", 1},
                           {"targetSentence", "Hi."}, {"spokenTranscript", "hi"},
                           {"style", "friendly"},     {"durationMs", QJsonValue::Null},
                           {"pauseCount", 0},         {"confidence", QJsonValue::Null}};
        QTest::newRow("drill") << "POST"
                               << "/practice/drill"
                               << QJsonObject{{"userId", "B"}, {"focus", "menu"}};
        QTest::newRow("star") << "POST"
                              << "/wordbank/star"
                              << QJsonObject{{"userId", "B"},
                                             {"word", "w"},
                                             {"meaning", QJsonValue::Null},
                                             {"starred", true}};
        QTest::newRow("trap drill")
            << "POST"
            << "/traps/drill" << QJsonObject{{"userId", "B"}, {"trap", "since-for"}};
        QTest::newRow("word bank drill")
            << "POST"
            << "/wordbank/drill" << QJsonObject{{"userId", "B"}, {"words", QJsonValue::Null}};
        QTest::newRow("conversation")
            << "POST"
            << "/conversation/turn"
            << QJsonObject{
                   {"scenario", "s"}, {"history", QJsonArray()}, {"userText", ""}, {"userId", "B"}};
        QTest::newRow("story evaluate")
            << "POST"
            << "/story/evaluate" << QJsonObject{{"userId", "B"}, {"task", "t"}, {"story", "s"}};
        QTest::newRow("level check post")
            << "POST"
            << "/levelcheck" << QJsonObject{{"userId", "B"}, {"score", 50}};
        QTest::newRow("recovery code")
            << "POST"
            << "/auth/recovery-code" << QJsonObject{{"userId", "B"}, {"password", "b-password"}};
        QTest::newRow("change password") << "POST"
                                         << "/auth/change-password"
                                         << QJsonObject{{"userId", "B"},
                                                        {"currentPassword", "b-password"},
                                                        {"newPassword", "taken-over"}};
        QTest::newRow("dispute") << "POST"
                                 << "/practice/attempt/1/dispute"
                                 << QJsonObject{{"userId", "B"}, {"disputed", true}};
        QTest::newRow("level check dispute")
            << "POST"
            << "/levelcheck/1/dispute" << QJsonObject{{"userId", "B"}, {"disputed", true}};
        QTest::newRow("export") << "GET"
                                << "/export/B" << none;
        QTest::newRow("delete account")
            << "POST"
            << "/auth/delete-account" << QJsonObject{{"userId", "B"}, {"password", "b-password"}};
        QTest::newRow("media task") << "FORM"
                                    << "/story/media-task" << none;
    }
    void everyRouteRefusesAnotherUsersId() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        TestServer s;
        const QJsonObject a = s.registerUser("a@example.org");
        const QJsonObject b = s.registerUser("b@example.org", "b-password");
        const QString bId = idOf(b);
        // B has data that must not leak.
        s.post("/practice/attempt",
               {{"userId", bId},
                {"topicId", 1},
                {"targetSentence", "Private sentence of B."},
                {"spokenTranscript", "private"},
                {"style", "friendly"},
                {"durationMs", QJsonValue::Null},
                {"pauseCount", 0},
                {"confidence", QJsonValue::Null}},
               tokenOf(b));

        const std::string p = path.replace("/B", "/" + bId).toStdString();
        if (body.value("userId") == QJsonValue("B"))
            body.insert("userId", bId);
        Reply r;
        if (method == "GET")
            r = s.get(p, tokenOf(a));
        else if (method == "PUT")
            r = s.put(p, body, tokenOf(a));
        else if (method == "FORM")
            r = s.upload(p, "image", "p.png", pngBytes(), tokenOf(a),
                         {{"userId", bId.toStdString()}, {"source", "photo"}});
        else
            r = s.post(p, body, tokenOf(a));
        QCOMPARE(r.status, 403);
        QVERIFY(!r.body.contains("Private"));
        QVERIFY(!r.body.contains("b@example.org"));

        // Nothing changed for B.
        QCOMPARE(s.get("/progress/" + bId.toStdString(), tokenOf(b))
                     .obj()
                     .value("totalAttempts")
                     .toInt(),
                 1);
        QCOMPARE(
            s.post("/auth/login", {{"email", "b@example.org"}, {"password", "b-password"}}).status,
            200);
    }

    // Attempts are posted as fast as possible while the process is killed
    // with SIGKILL; every attempt that got its 200 must be in the database.
    void acknowledgedAttemptsSurviveKill9() {
        QTemporaryDir dir;
        const QString db = TestServer::databaseArgFor(dir.path());
        QProcess server;
        const int port = startBinary(server, db);
        QVERIFY(port > 0);
        httplib::Client cli("127.0.0.1", port);
        const auto reg =
            cli.Post("/api/auth/register",
                     R"({"name":"K","email":"k@example.org","password":"kill-password",)"
                     R"("level":"beginner","existingUserId":null})",
                     "application/json");
        QVERIFY(reg && reg->status == 200);
        const QJsonObject auth =
            QJsonDocument::fromJson(QByteArray::fromStdString(reg->body)).object();
        const std::string token = tokenOf(auth).toStdString();
        const std::string userId = idOf(auth).toStdString();

        std::atomic_int acknowledged{0};
        std::atomic_bool stop{false};
        std::vector<std::thread> writers;
        std::mutex m;
        QStringList acked;
        for (int w = 0; w < 3; ++w) {
            writers.emplace_back([&, w] {
                httplib::Client c("127.0.0.1", port);
                c.set_keep_alive(true);
                httplib::Headers h{{"Authorization", "Bearer " + token}};
                for (int i = 0; !stop; ++i) {
                    const std::string target =
                        "Writer " + std::to_string(w) + " sentence " + std::to_string(i) + ".";
                    const std::string body =
                        R"({"userId":")" + userId + R"(","topicId":1,"targetSentence":")" + target +
                        R"(","spokenTranscript":"writer","style":"friendly",)"
                        R"("durationMs":1000,"pauseCount":0,"confidence":null})";
                    auto res = c.Post("/api/practice/attempt", h, body, "application/json");
                    if (!res)
                        return; // the server is gone
                    if (res->status == 200) {
                        std::lock_guard lock(m);
                        acked << QString::fromStdString(target);
                        ++acknowledged;
                    }
                }
            });
        }
        QTRY_VERIFY_WITH_TIMEOUT(acknowledged.load() >= 60, 60000);
        ::kill(pid_t(server.processId()), SIGKILL);
        server.waitForFinished();
        stop = true;
        for (auto& t : writers)
            t.join();

        if (!TestServer::postgres())
            QCOMPARE(queryDatabase(db, "PRAGMA integrity_check").at(0).at(0), QString("ok"));
        QSet<QString> stored;
        for (const QStringList& row : queryDatabase(db, "SELECT target FROM attempts"))
            stored.insert(row.at(0));
        for (const QString& t : acked)
            QVERIFY2(stored.contains(t), qPrintable(t));
        QVERIFY(stored.size() >= acked.size());
    }

    // SIGTERM ends the server cleanly with exit code 0.
    void sigtermStopsCleanly() {
        QTemporaryDir dir;
        QProcess server;
        const int port = startBinary(server, TestServer::databaseArgFor(dir.path()));
        QVERIFY(port > 0);
        httplib::Client cli("127.0.0.1", port);
        const auto res = cli.Get("/api/health");
        QVERIFY(res && res->status == 200);
        server.terminate();
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestServerAccess)
#include "tst_server_access.moc"
