// Two server processes on one database, one learner's requests alternating
// between them: whatever changes an answer (sessions, throttles, recovery
// codes, the word bank, progress) is the same whichever process answers.
#include "server_fixture.h"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

#include <array>
#include <memory>
#include <thread>

namespace {

class Process {
public:
    Process(const QString& db, const QStringList& extra) {
        m_server.start(VELORIN_SERVER_BINARY, QStringList{"--port", "0", "--db", db} + extra);
        if (!m_server.waitForStarted())
            return;
        static const QRegularExpression listening("listening on http://[^:]+:(\\d+)/api");
        QByteArray err;
        for (int i = 0; i < 400 && m_port == 0; ++i) {
            m_server.waitForReadyRead(50);
            err += m_server.readAllStandardError();
            const auto m = listening.match(QString::fromUtf8(err));
            if (m.hasMatch())
                m_port = m.captured(1).toInt();
        }
    }
    ~Process() {
        m_server.terminate();
        if (!m_server.waitForFinished(10000))
            m_server.kill();
    }
    int port() const { return m_port; }

    Reply send(const std::string& method, const std::string& path, const QJsonObject& body,
               const QString& token) {
        httplib::Client cli("127.0.0.1", m_port);
        cli.set_read_timeout(30, 0);
        httplib::Headers h;
        if (!token.isEmpty())
            h.emplace("Authorization", "Bearer " + token.toStdString());
        const std::string text = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        const std::string full = "/api" + path;
        const auto res = method == "GET"   ? cli.Get(full, h)
                         : method == "PUT" ? cli.Put(full, h, text, "application/json")
                                           : cli.Post(full, h, text, "application/json");
        Reply r;
        if (!res)
            return r;
        r.status = res->status;
        r.body = QByteArray::fromStdString(res->body);
        r.json = QJsonDocument::fromJson(r.body).object();
        return r;
    }
    Reply get(const std::string& path, const QString& token = {}) {
        return send("GET", path, {}, token);
    }
    Reply post(const std::string& path, const QJsonObject& body, const QString& token = {}) {
        return send("POST", path, body, token);
    }
    Reply put(const std::string& path, const QJsonObject& body, const QString& token = {}) {
        return send("PUT", path, body, token);
    }

private:
    QProcess m_server;
    int m_port = 0;
};

// Two processes sharing the database of a fresh directory.
struct Pair {
    explicit Pair(const QStringList& extra = {})
        : db(TestServer::databaseArgFor(dir.path())), a(std::make_unique<Process>(db, extra)) {
        // The second starts once the first has set the database up.
        b = std::make_unique<Process>(db, extra);
    }
    Process& at(int i) { return i % 2 == 0 ? *a : *b; }
    bool up() const { return a->port() > 0 && b->port() > 0; }

    QTemporaryDir dir;
    QString db;
    std::unique_ptr<Process> a;
    std::unique_ptr<Process> b;
};

QJsonObject registration(const QString& email, const QString& password) {
    return {{"name", "Two"},
            {"email", email},
            {"password", password},
            {"level", "beginner"},
            {"existingUserId", QJsonValue::Null}};
}

} // namespace

class TestServerProcesses : public QObject {
    Q_OBJECT

private slots:
    // Registered on one process, the learner practises on both; each sees
    // every attempt, star and profile change the other stored, and a
    // password change on one ends the other sessions on both.
    void oneLearnerAlternatesBetweenProcesses() {
        Pair p;
        QVERIFY(p.up());
        const Reply reg =
            p.at(0).post("/auth/register", registration("alt@example.org", "alt-pw-1"));
        QCOMPARE(reg.status, 200);
        const QString id = idOf(reg.obj());
        const QString token = tokenOf(reg.obj());
        const std::string me = id.toStdString();
        QCOMPARE(p.at(1).get("/users/" + me, token).status, 200);

        for (int i = 0; i < 6; ++i) {
            const Reply r =
                p.at(i).post("/practice/attempt",
                             {{"userId", id},
                              {"topicId", 1 + i % 2},
                              {"targetSentence", QString("Sentence number %1.").arg(i)},
                              {"spokenTranscript", QString("sentence number %1").arg(i)},
                              {"style", "friendly"},
                              {"durationMs", 1500},
                              {"pauseCount", 0},
                              {"confidence", QJsonValue::Null}},
                             token);
            QCOMPARE(r.status, 200);
        }
        for (int i = 0; i < 2; ++i)
            QCOMPARE(p.at(i).get("/progress/" + me, token).obj().value("totalAttempts").toInt(), 6);

        QCOMPARE(p.at(0)
                     .post("/wordbank/star",
                           {{"userId", id}, {"word", "kettle"}, {"starred", true}}, token)
                     .status,
                 200);
        QCOMPARE(p.at(1).get("/wordbank/" + me, token).obj().value("starred").toArray().size(), 1);
        QCOMPARE(p.at(1)
                     .post("/wordbank/star",
                           {{"userId", id}, {"word", "kettle"}, {"starred", false}}, token)
                     .status,
                 200);
        QCOMPARE(p.at(0).get("/wordbank/" + me, token).obj().value("total").toInt(), 0);

        QCOMPARE(p.at(1)
                     .put("/users/" + me,
                          {{"name", "Moved"}, {"level", "advanced"}, {"dailyGoal", 7}}, token)
                     .status,
                 200);
        QCOMPARE(p.at(0).get("/users/" + me, token).obj().value("level").toString(),
                 QString("advanced"));

        const Reply login =
            p.at(1).post("/auth/login", {{"email", "alt@example.org"}, {"password", "alt-pw-1"}});
        QCOMPARE(login.status, 200);
        QCOMPARE(
            p.at(0)
                .post(
                    "/auth/change-password",
                    {{"userId", id}, {"currentPassword", "alt-pw-1"}, {"newPassword", "alt-pw-2"}},
                    tokenOf(login.obj()))
                .status,
            200);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(p.at(i).get("/users/" + me, token).status, 401);
            QCOMPARE(p.at(i).get("/users/" + me, tokenOf(login.obj())).status, 200);
        }
    }

    // Wrong passwords spread over two processes slow the guesser down as
    // soon as they would on one: each process alone would allow five.
    void guessesAreCountedOnceForBoth() {
        Pair p;
        QVERIFY(p.up());
        QCOMPARE(
            p.at(0).post("/auth/register", registration("guess@example.org", "right-pw-1")).status,
            200);
        int firstRefused = -1;
        for (int i = 0; i < 12 && firstRefused < 0; ++i) {
            const Reply r = p.at(i).post(
                "/auth/login", {{"email", "guess@example.org"}, {"password", "wrong-pw"}});
            if (r.status == 429)
                firstRefused = i;
            else
                QCOMPARE(r.status, 401);
        }
        // One shared count refuses the sixth guess, or the seventh or eighth
        // when the machine is slow enough for the first waits to pass;
        // per-process counts could not refuse any before the eleventh.
        QVERIFY2(firstRefused >= 5 && firstRefused <= 7, qPrintable(QString::number(firstRefused)));
    }

    // Registrations from one address share one allowance across processes.
    void registrationLimitIsShared() {
        Pair p({"--registration-burst", "3", "--registration-interval-seconds", "3600"});
        QVERIFY(p.up());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(p.at(i)
                         .post("/auth/register",
                               registration(QString("r%1@example.org").arg(i), "reg-pw-1"))
                         .status,
                     200);
        for (int i = 3; i < 5; ++i)
            QCOMPARE(p.at(i)
                         .post("/auth/register",
                               registration(QString("r%1@example.org").arg(i), "reg-pw-1"))
                         .status,
                     429);
    }

    // A recovery code sent to both processes at once is spent once.
    void recoveryCodeIsSpentOnce() {
        Pair p;
        QVERIFY(p.up());
        const Reply reg =
            p.at(0).post("/auth/register", registration("rec@example.org", "rec-pw-1"));
        QCOMPARE(reg.status, 200);
        const QString code = reg.obj().value("recoveryCode").toString();
        std::array<int, 2> status{};
        std::vector<std::thread> racers;
        for (int i = 0; i < 2; ++i) {
            racers.emplace_back([&, i] {
                status[size_t(i)] =
                    p.at(i)
                        .post("/auth/reset", {{"email", "rec@example.org"},
                                              {"recoveryCode", code},
                                              {"newPassword", QString("new-pw-%1").arg(i)}})
                        .status;
            });
        }
        for (auto& t : racers)
            t.join();
        std::sort(status.begin(), status.end());
        QCOMPARE(status, (std::array<int, 2>{200, 401}));
        // And it stays spent on both.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(p.at(i)
                         .post("/auth/reset", {{"email", "rec@example.org"},
                                               {"recoveryCode", code},
                                               {"newPassword", "new-pw-3"}})
                         .status,
                     401);
    }
};

QTEST_GUILESS_MAIN(TestServerProcesses)
#include "tst_server_processes.moc"
