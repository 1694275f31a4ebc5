// The HTTP front of velorin-server: health, routing, error bodies, body caps,
// settings and the request log.
#include "config.h"
#include "http_server.h"
#include "request_log.h"
#include "server_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <httplib.h>
#include <unistd.h>

using namespace velorin::server;

class TestServerCore : public QObject {
    Q_OBJECT

private slots:
    void healthAnswersOk() {
        TestServer s;
        const Reply r = s.get("/health");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.obj().value("status").toString(), QString("ok"));
    }

    void errorsAreJson_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("unknown path") << "GET"
                                      << "/nothing-here" << QByteArray() << 404 << "";
        QTest::newRow("path outside /api") << "GET"
                                           << "/../health" << QByteArray() << 404 << "";
        QTest::newRow("not json") << "POST"
                                  << "/auth/login" << QByteArray("{oops") << 400 << "JSON";
        QTest::newRow("json array") << "POST"
                                    << "/auth/login" << QByteArray("[1,2]") << 400 << "object";
        QTest::newRow("missing key")
            << "POST"
            << "/auth/login" << QByteArray(R"({"email":"a@b.c"})") << 400 << "password";
        QTest::newRow("wrong type")
            << "POST"
            << "/auth/login" << QByteArray(R"({"email":"a@b.c","password":5})") << 400
            << "password";
        QTest::newRow("json over 1 MB")
            << "POST"
            << "/auth/login" << QByteArray(1100 * 1024, ' ') + "{}" << 413 << "";
        QTest::newRow("body over the upload cap")
            << "POST"
            << "/auth/login" << QByteArray(11 * 1024 * 1024, ' ') << 413 << "";
    }
    void errorsAreJson() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, mentions);
        TestServer s;
        const Reply r =
            s.raw(method.toStdString(), path.toStdString(), body.toStdString(), "application/json");
        QCOMPARE(r.status, status);
        QVERIFY2(r.header("Content-Type").startsWith("application/json"), r.body.constData());
        const QString error = r.obj().value("error").toString();
        QVERIFY2(!error.isEmpty(), r.body.constData());
        QVERIFY2(error.contains(mentions), qPrintable(error));
    }

    void unauthenticatedCallsAre401_data() {
        QTest::addColumn<QString>("token");
        QTest::newRow("no token") << QString();
        QTest::newRow("unknown token") << QString("abcdefghijklmnopqrstuvwxyz");
    }
    void unauthenticatedCallsAre401() {
        QFETCH(QString, token);
        TestServer s;
        const Reply r = s.get("/users/someone", token);
        QCOMPARE(r.status, 401);
        QVERIFY(!r.obj().value("error").toString().isEmpty());
    }

    // A second server on a port in use must fail, not share the port.
    void aTakenPortIsRefused() {
        TestServer first;
        QTemporaryDir dir;
        Config c;
        c.port = first.port();
        c.dataDir = dir.path();
        c.quiet = true;
        HttpServer second(c);
        QCOMPARE(second.bind(), -1);
        QCOMPARE(first.get("/health").status, 200);
    }

    void keepAliveServesManyRequestsOnOneConnection() {
        TestServer s;
        httplib::Client cli("127.0.0.1", s.port());
        cli.set_keep_alive(true);
        for (int i = 0; i < 50; ++i) {
            const auto res = cli.Get("/api/health");
            QVERIFY(res);
            QCOMPARE(res->status, 200);
        }
    }

    void settingsFromFlagsAndEnvironment_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("envPort");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("bind");
        QTest::addColumn<QString>("llm");
        QTest::addColumn<bool>("ok");
        QTest::newRow("defaults") << QStringList{} << "" << 5294 << "127.0.0.1"
                                  << "" << true;
        QTest::newRow("environment") << QStringList{} << "6000" << 6000 << "127.0.0.1"
                                     << "" << true;
        QTest::newRow("flag wins over environment")
            << QStringList{"--port", "7000", "--bind", "0.0.0.0"} << "6000" << 7000 << "0.0.0.0"
            << "" << true;
        QTest::newRow("model settings")
            << QStringList{"--llm-url", "http://127.0.0.1:11434", "--llm-model", "m"} << "" << 5294
            << "127.0.0.1"
            << "http://127.0.0.1:11434" << true;
        QTest::newRow("port out of range") << QStringList{"--port", "70000"} << "" << 0 << ""
                                           << "" << false;
        QTest::newRow("bad environment port") << QStringList{} << "http" << 0 << ""
                                              << "" << false;
        QTest::newRow("flag without value") << QStringList{"--db"} << "" << 0 << ""
                                            << "" << false;
        QTest::newRow("unknown flag") << QStringList{"--colour"} << "" << 0 << ""
                                      << "" << false;
    }
    void settingsFromFlagsAndEnvironment() {
        QFETCH(QStringList, args);
        QFETCH(QString, envPort);
        QFETCH(int, port);
        QFETCH(QString, bind);
        QFETCH(QString, llm);
        QFETCH(bool, ok);
        args.prepend("velorin-server");
        const ParseResult r = parseConfig(args, [&](const char* name) {
            return QByteArray(name) == "VELORIN_PORT" ? envPort : QString();
        });
        QCOMPARE(r.config.has_value(), ok);
        if (!ok) {
            QVERIFY(!r.error.isEmpty());
            return;
        }
        QCOMPARE(r.config->port, port);
        QCOMPARE(r.config->bind, bind);
        QCOMPARE(r.config->llmUrl, llm);
    }

    // --db (or VELORIN_DB) picks the engine; what is shown of it never
    // carries a password.
    void databaseSetting_data() {
        QTest::addColumn<QString>("db");
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<QString>("shown");
        QTest::newRow("file") << "/srv/v/velorin.sqlite" << false << "/srv/v/velorin.sqlite";
        QTest::newRow("sqlite: prefix") << "sqlite:/srv/v/x.db" << false << "/srv/v/x.db";
        QTest::newRow("no password") << "postgresql://velorin@db.school/velorin" << true
                                     << "postgresql://velorin@db.school/velorin";
        QTest::newRow("password in the user part")
            << "postgresql://velorin:Hunter-2@db.school:5433/velorin" << true
            << "postgresql://velorin:***@db.school:5433/velorin";
        QTest::newRow("short scheme, encoded @ in the password")
            << "postgres://velorin:a%40b:c@db/velorin" << true
            << "postgres://velorin:***@db/velorin";
        QTest::newRow("password as a parameter")
            << "postgresql:///velorin?host=/run/pg&password=Hunter-2&sslmode=disable" << true
            << "postgresql:///velorin?host=/run/pg&password=***&sslmode=disable";
        QTest::newRow("both") << "postgresql://u:one@h/d?PASSWORD=two" << true
                              << "postgresql://u:***@h/d?password=***";
        QTest::newRow("several hosts") << "postgresql://u:pw@h1:5432,h2:5432/d" << true
                                       << "postgresql://u:***@h1:5432,h2:5432/d";
    }
    void databaseSetting() {
        QFETCH(QString, db);
        QFETCH(bool, postgres);
        QFETCH(QString, shown);
        for (const bool fromEnv : {false, true}) {
            QStringList args{"velorin-server"};
            if (!fromEnv)
                args << "--db" << db;
            const ParseResult r = parseConfig(args, [&](const char* name) {
                return fromEnv && QByteArray(name) == "VELORIN_DB" ? db : QString();
            });
            QVERIFY(r.config);
            QCOMPARE(r.config->usesPostgres(), postgres);
            QCOMPARE(r.config->databaseForDisplay(), shown);
        }
    }

    // The log gets one line per request and never a password, token or code,
    // even when a client puts one in the query string.
    void logHoldsNoSecrets() {
        QTemporaryFile logFile;
        QVERIFY(logFile.open());
        TestServer s;
        fflush(stderr);
        const int saved = dup(STDERR_FILENO);
        QVERIFY(dup2(logFile.handle(), STDERR_FILENO) >= 0);
        setLogEnabled(true);

        const QJsonObject auth = s.registerUser("log@example.org", "Very-Secret-Word");
        const QString token = tokenOf(auth);
        const QString code = auth.value("recoveryCode").toString();
        s.post("/auth/login", {{"email", "log@example.org"}, {"password", "Very-Secret-Word"}});
        s.post("/auth/login", {{"email", "log@example.org"}, {"password", "Wrong-Secret-Word"}});
        s.get("/health?token=" + token.toStdString(), token);
        // A line is written after its reply went out; stopping joins the
        // workers, so every line is in the file.
        s.stop();
        setLogEnabled(false);
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        ::close(saved);
        QFile f(logFile.fileName());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray log = f.readAll();
        QVERIFY2(log.contains("path=\"/api/auth/login\" status=401"), log.constData());
        QVERIFY2(log.contains("path=\"/api/health\" status=200"), log.constData());
        QVERIFY(!log.contains("Very-Secret-Word"));
        QVERIFY(!log.contains("Wrong-Secret-Word"));
        QVERIFY(!log.contains(token.toUtf8()));
        QVERIFY(!log.contains(code.toUtf8()));
    }
};

QTEST_GUILESS_MAIN(TestServerCore)
#include "tst_server_core.moc"
