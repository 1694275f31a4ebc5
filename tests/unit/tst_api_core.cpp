// The client core against a scripted local server: addresses, the 401 rule,
// time-outs, transport and format failures, redirects, session bookkeeping.
#include "api.h"
#include "await.h"
#include "fake_services.h"
#include "scripted_server.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Points the process-wide Api state at a ScriptedServer, awaits one call and checks three things:
// what went on the wire, what came back or was thrown, and what is left in the token, settings and
// credentials. The settings and credentials are fakes that init() installs after resetting Api.
// catchAs() runs a call and returns a copy of the exception if it has the wanted type, so a test
// can check its fields. Tests that need no server set Api's fields directly and compare the fakes
// afterwards.
template <typename E, typename F> std::optional<E> catchAs(F&& call) {
    try {
        call();
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        // A wrong exception type and no exception at all both end as nullopt, so the caller's
        // QVERIFY fails either way; this warning is what tells the two apart in the test log.
        qWarning() << "unexpected exception:" << e.what();
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// Qt Test finds the private slots by name: a slot with a matching _data slot runs once per row,
// and init() and cleanup() run around each row. Since Api keeps its state between calls, a test
// must set whatever it needs itself and not build on an earlier one.
class TestApiCore : public QObject {
    Q_OBJECT

private:
    FakeServices fakes{};

private slots:
    void init() {
        // The reset comes first so that no token is left over from the test before;
        // headersFollowToken() depends on this, since it expects a single header before it sets a
        // token.
        Api::reset();
        fakes = FakeServices::install();
    }

    // A session ended by a test finishes clearing in the background; let it
    // finish before that test's fakes are replaced.
    void cleanup() {
        // The wait is four times the delay of the credentials fake, so 200 ms becomes 800 ms.
        // qWait() keeps the event loop running, which the background clearing needs to go on.
        // Without a delay there is no wait.
        if (fakes.credentials->delayMs > 0)
            QTest::qWait(fakes.credentials->delayMs * 4);
    }

    // The base URL is the stored address plus /api, and this is added even if the typed address
    // ends in /api already. Where trimming leaves nothing, the key goes away and the default
    // address applies.
    void setServerTrims_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // empty: key removed
        QTest::addColumn<QString>("baseUrl");
        QTest::newRow("blanks and two slashes") << "  http://10.0.0.5:5294// "
                                                << "http://10.0.0.5:5294"
                                                << "http://10.0.0.5:5294/api";
        QTest::newRow("empty") << ""
                               << "" << Api::defaultBaseUrl;
        QTest::newRow("only blanks") << "   "
                                     << "" << Api::defaultBaseUrl;
        QTest::newRow("only slashes") << "///"
                                      << "" << Api::defaultBaseUrl;
        QTest::newRow("typed with /api keeps it") << "http://h:1/api"
                                                  << "http://h:1/api"
                                                  << "http://h:1/api/api";
    }
    void setServerTrims() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, baseUrl);
        // An old address is put in both places first; with an empty store, the rows that expect
        // the key to be removed would pass even if setServer() did nothing.
        fakes.settings->setString("serverUrl", "http://old");
        Api::baseUrl = "http://old/api";
        await(Api::setServer(typed));
        QCOMPARE(fakes.settings->getString("serverUrl").value_or(QString()), stored);
        // The line above reads a missing key and a stored empty string alike as empty, so the
        // presence of the key is checked separately.
        QCOMPARE(fakes.settings->contains("serverUrl"), !stored.isEmpty());
        QCOMPARE(Api::baseUrl, baseUrl);
    }

    // The column is a QVariant so that an invalid one can stand for a key that was never written,
    // as opposed to one that holds blanks. Both lead to the default address.
    void initRestores_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("baseUrl");
        QTest::newRow("absent") << QVariant() << Api::defaultBaseUrl;
        QTest::newRow("trailing slashes") << QVariant("http://h:9///") << "http://h:9/api";
        QTest::newRow("blank") << QVariant("  ") << Api::defaultBaseUrl;
        QTest::newRow("padded") << QVariant(" http://h:9 ") << "http://h:9/api";
    }
    void initRestores() {
        QFETCH(QVariant, stored);
        QFETCH(QString, baseUrl);
        if (stored.isValid())
            fakes.settings->setString("serverUrl", stored.toString());
        // The token is stored in each row, so restoring it is shown to work whatever state the
        // address is in.
        fakes.credentials->values.insert("authToken", "tok");
        await(Api::init());
        QCOMPARE(Api::baseUrl, baseUrl);
        QCOMPARE(Api::token.value_or(QString()), QString("tok"));
    }

    void headersFollowToken() {
        QCOMPARE(Api::_headers().size(), 1);
        QCOMPARE(Api::_headers().at(0).first, QByteArray("Content-Type"));
        Api::token = "abc";
        const auto h = Api::_headers();
        QCOMPARE(h.size(), 2);
        // The comparison is by position: Content-Type stays first and the token's header is
        // appended after it.
        QCOMPARE(h.at(1), (QPair<QByteArray, QByteArray>{"Authorization", "Bearer abc"}));
    }

    void getAndPostOnTheWire() {
        ScriptedServer server;
        Api::baseUrl = server.baseUrl() + "/api";
        Api::token = "tok";
        // Answers are handed out in the order they were queued, so the GET gets the list and the
        // POST gets the object. The 201 also shows that success is not limited to 200.
        server.enqueue(200, R"([1,2])");
        server.enqueue(201, R"({"ok":true})");
        const QJsonValue list = await(Api::_get("/topics"));
        QCOMPARE(list.toArray().size(), 2);
        const QJsonValue obj = await(Api::_post(
            "/x", JsonBody{{"userId", "u"}, {"count", 5}, {"score", 85.0}, {"t", QJsonValue()}}));
        QVERIFY(obj.toObject().value("ok").toBool());
        QCOMPARE(server.requests.size(), 2);
        QCOMPARE(server.requests[0].method, QByteArray("GET"));
        QCOMPARE(server.requests[0].path, QByteArray("/api/topics"));
        QCOMPARE(server.requests[0].headers.value("authorization"), QByteArray("Bearer tok"));
        QCOMPARE(server.requests[1].method, QByteArray("POST"));
        QCOMPARE(server.requests[1].headers.value("content-type"), QByteArray("application/json"));
        // The body is compared byte for byte. The keys keep the order in which they were listed,
        // where a QJsonObject would sort them; 85.0 is written as 85, and a null value keeps its
        // key.
        QCOMPARE(server.requests[1].body,
                 QByteArray(R"({"userId":"u","count":5,"score":85,"t":null})"));
    }

    // One row ends the session: a 401 on an ordinary path. A 401 from login or change-password
    // leaves it alone, as do the other error statuses.
    void errorRule_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sessionEnds");
        QTest::newRow("401 on /topics") << "/topics" << 401 << true;
        QTest::newRow("401 on /auth/login") << "/auth/login" << 401 << false;
        QTest::newRow("401 on /auth/change-password") << "/auth/change-password" << 401 << false;
        QTest::newRow("400") << "/topics" << 400 << false;
        QTest::newRow("404") << "/progress/u" << 404 << false;
        QTest::newRow("500") << "/topics" << 500 << false;
    }
    void errorRule() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(bool, sessionEnds);
        ScriptedServer server;
        Api::baseUrl = server.baseUrl() + "/api";
        Api::token = "tok";
        fakes.credentials->values.insert("authToken", "tok");
        fakes.settings->setString("userId", "u");
        fakes.settings->setString("userName", "Ann");
        // This key is the counter-check for the end of the session: userId and userName must go
        // while the server address stays.
        fakes.settings->setString("serverUrl", "http://keep");
        int expired = 0;
        Api::onSessionExpired = [&] { ++expired; };
        server.enqueue(status, R"({"error":"nope"})");

        const auto e = catchAs<ApiException>([&] { await(Api::_get(path)); });
        QVERIFY(e);
        QCOMPARE(e->statusCode, status);
        QCOMPARE(e->body, QString(R"({"error":"nope"})"));
        QCOMPARE(e->toString(), QString("API error %1: {\"error\":\"nope\"}").arg(status));
        // The callback and the removal from the credentials may finish after the exception has
        // reached the test, so both are polled for; the settings are compared once the stored
        // token is in its expected state.
        QTRY_COMPARE(expired, sessionEnds ? 1 : 0);
        QCOMPARE(Api::token.has_value(), !sessionEnds);
        QTRY_COMPARE(fakes.credentials->values.contains("authToken"), !sessionEnds);
        QCOMPARE(fakes.settings->contains("userId"), !sessionEnds);
        QCOMPARE(fakes.settings->contains("userName"), !sessionEnds);
        QVERIFY(fakes.settings->contains("serverUrl"));
    }

    void concurrent401sEndSessionOnce() {
        ScriptedServer server;
        Api::baseUrl = server.baseUrl() + "/api";
        Api::token = "tok";
        fakes.credentials->delayMs = 50; // removal still under way when the second 401 lands
        int expired = 0;
        Api::onSessionExpired = [&] { ++expired; };
        // The three answers are delayed by 0, 20 and 40 ms, all shorter than the 50 ms removal, so
        // the later ones arrive while the first is still ending the session.
        for (int i = 0; i < 3; ++i)
            server.enqueue({401, "", {}, 20 * i, false});
        int failures = 0;
        // The coroutine reaches failures through the lambda object, so run has to outlive the
        // tasks; it is declared before them and is therefore destroyed after them.
        auto run = [&]() -> QCoro::Task<> {
            try {
                co_await Api::_get("/topics");
            } catch (const ApiException& e) {
                if (e.statusCode == 401)
                    ++failures;
            }
        };
        // A QCoro task starts running when it is called, so the three requests are under way
        // together before anything is waited for.
        auto a = run();
        auto b = run();
        auto c = run();
        QTRY_COMPARE(failures, 3);
        QCOMPARE(expired, 1);
        QVERIFY(!Api::token);
    }

    void requestAfterExpiryCarriesNoToken() {
        ScriptedServer server;
        Api::baseUrl = server.baseUrl() + "/api";
        Api::token = "tok";
        // The slow removal keeps the stored token in place while the second request goes out. The
        // header must be gone regardless, because it follows the token in memory and not the
        // stored one.
        fakes.credentials->delayMs = 200;
        server.enqueue(401, "");
        QVERIFY(catchAs<ApiException>([] { await(Api::_get("/topics")); }));
        server.enqueue(200, "{}");
        await(Api::_get("/topics"));
        QVERIFY(!server.requests.last().headers.contains("authorization"));
    }

    void timeoutIsNotApiException() {
        ScriptedServer server;
        Api::baseUrl = server.baseUrl() + "/api";
        // The limit of 150 ms runs out long before the answer at 2000 ms. An ApiException here
        // would make catchAs() return nullopt and fail the check.
        Api::requestTimeout = 150ms;
        server.enqueue({200, "{}", {}, 2000, false});
        QVERIFY(catchAs<TimeoutError>([] { await(Api::_get("/topics")); }));
    }

    void healthLimitsAndStatus_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("200") << 200 << 0 << "ok";
        // Health asks for more than a success status: 204 is in the 2xx range and still comes back
        // as an ApiException.
        QTest::newRow("204 is not healthy") << 204 << 0 << "api";
        QTest::newRow("503") << 503 << 0 << "api";
        QTest::newRow("too slow") << 200 << 2000 << "timeout";
    }
    void healthLimitsAndStatus() {
        QFETCH(int, status);
        QFETCH(int, delayMs);
        QFETCH(QString, outcome);
        ScriptedServer server;
        Api::baseUrl = server.baseUrl() + "/api";
        // A token is set so that the missing authorization header below proves that health()
        // leaves it out, and not merely that there was none to send.
        Api::token = "tok";
        Api::healthTimeout = 150ms;
        server.enqueue({status, status == 204 ? "" : "up", {}, delayMs, false});
        // The value stays "ok" unless one of the handlers below changes it, so a call that returns
        // normally needs no step of its own.
        QString got = "ok";
        try {
            await(Api::health());
        } catch (const ApiException& e) {
            got = "api";
            QCOMPARE(e.statusCode, status);
            if (status == 204)
                QCOMPARE(e.toString(), QString("API error 204: "));
        } catch (const TimeoutError&) {
            got = "timeout";
        }
        QCOMPARE(got, outcome);
        QCOMPARE(server.requests.first().path, QByteArray("/api/health"));
        QVERIFY(!server.requests.first().headers.contains("authorization"));
        QVERIFY(!server.requests.first().headers.contains("content-type"));
    }

    void transportFailures_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("connection refused") << true;
        QTest::newRow("connection dropped") << false;
    }
    void transportFailures() {
        QFETCH(bool, refused);
        ScriptedServer server;
        quint16 port = server.port();
        if (refused) {
            // Listening on port 0 lets the system pick a free port; once the probe is closed
            // nothing listens there, and a connection to it is refused.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port = probe.serverPort();
            probe.close();
        } else {
            // The client resends an idempotent request once on a dropped connection.
            server.enqueue({200, "", {}, 0, true});
            server.enqueue({200, "", {}, 0, true});
        }
        Api::baseUrl = QString("http://127.0.0.1:%1/api").arg(port);
        Api::token = "tok";
        QVERIFY(catchAs<TransportError>([] { await(Api::_get("/topics")); }));
        // A transport failure says nothing about the session, so the token must still be there.
        QCOMPARE(Api::token.value_or(QString()), QString("tok"));
    }

    void malformedBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("html") << QByteArray("<html>oops</html>");
        // An empty body with status 200 is a format failure too; it is not taken as a null value.
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("truncated") << QByteArray(R"({"a":)");
    }
    void malformedBodies() {
        QFETCH(QByteArray, body);
        ScriptedServer server;
        Api::baseUrl = server.baseUrl() + "/api";
        server.enqueue({200, body, {{"Content-Type", "text/html"}}, 0, false});
        QVERIFY(catchAs<FormatError>([] { await(Api::_get("/topics")); }));
    }

    void redirects_data() {
        QTest::addColumn<bool>("crossOrigin");
        QTest::newRow("same origin is followed") << false;
        QTest::newRow("other origin is refused") << true;
    }
    void redirects() {
        QFETCH(bool, crossOrigin);
        ScriptedServer origin;
        ScriptedServer elsewhere;
        Api::baseUrl = origin.baseUrl() + "/api";
        Api::token = "secret-token";
        const QString target =
            (crossOrigin ? elsewhere.baseUrl() : origin.baseUrl()) + "/api/moved";
        // Routes, not a script: the client may send the first request twice
        // (it resends on a fresh connection), which must not shift the answers.
        origin.route("/api/topics", {302, "", {{"Location", target.toUtf8()}}, 0, false});
        origin.route("/api/moved", 200, R"({"here":1})");
        elsewhere.route("/api/moved", 200, R"({"here":2})");
        if (crossOrigin) {
            QVERIFY(catchAs<TransportError>([] { await(Api::_get("/topics")); }));
            // A request that wrongly followed the redirect could arrive late, so the test gives it
            // 100 ms before it checks that the other server saw nothing.
            QTest::qWait(100);
            QVERIFY(elsewhere.requests.isEmpty());
        } else {
            const QJsonValue v = await(Api::_get("/topics"));
            // The two servers answer with 1 and 2, so the value shows which of them was asked.
            QCOMPARE(v.toObject().value("here").toInt(), 1);
            QCOMPARE(origin.requests.last().path, QByteArray("/api/moved"));
            QCOMPARE(origin.requests.last().headers.value("authorization"),
                     QByteArray("Bearer secret-token"));
        }
    }

    void storeAuthSteps_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("token");       // in memory, "" = absent
        QTest::addColumn<QString>("storedToken"); // "" = absent
        QTest::addColumn<QString>("userId");      // "" = absent
        QTest::addColumn<QString>("userName");    // "-" = absent
        QTest::addColumn<bool>("throws");
        QTest::newRow("full") << QByteArray(R"({"token":"t","user":{"id":"u1","name":"Ann"}})")
                              << "t"
                              << "t"
                              << "u1"
                              << "Ann" << false;
        QTest::newRow("no name") << QByteArray(R"({"token":"t","user":{"id":"u1"}})") << "t"
                                 << "t"
                                 << "u1"
                                 << "" << false;
        QTest::newRow("null name")
            << QByteArray(R"({"token":"t","user":{"id":"u1","name":null}})") << "t"
            << "t"
            << "u1"
            << "" << false;
        QTest::newRow("token not text") << QByteArray(R"({"token":5,"user":{"id":"u1"}})") << ""
                                        << ""
                                        << ""
                                        << "-" << true;
        // The token is already set in memory when the missing user is noticed, but it has not
        // reached the credentials yet.
        QTest::newRow("no user") << QByteArray(R"({"token":"t"})") << "t"
                                 << ""
                                 << ""
                                 << "-" << true;
        // Here the failure comes one step later: the token is in memory and in the credentials,
        // while neither id nor name has been written. Together the failing rows pin the order
        // token, user, stored token, id.
        QTest::newRow("id not text") << QByteArray(R"({"token":"t","user":{"id":7}})") << "t"
                                     << "t"
                                     << ""
                                     << "-" << true;
    }
    void storeAuthSteps() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, token);
        QFETCH(QString, storedToken);
        QFETCH(QString, userId);
        QFETCH(QString, userName);
        QFETCH(bool, throws);
        const QJsonObject obj = QJsonDocument::fromJson(reply).object();
        const bool threw = catchAs<JsonTypeError>([&] { await(Api::_storeAuth(obj)); }).has_value();
        QCOMPARE(threw, throws);
        QCOMPARE(Api::token.value_or(QString()), token);
        QCOMPARE(fakes.credentials->values.value("authToken"), storedToken);
        QCOMPARE(fakes.settings->getString("userId").value_or(QString()), userId);
        // The fallback "-" tells a name that was never stored from one stored as empty text, which
        // is what a missing or null name becomes.
        QCOMPARE(fakes.settings->getString("userName").value_or("-"), userName);
    }

    void clearAuthOrderAndKeeps() {
        Api::token = "t";
        fakes.credentials->values.insert("authToken", "t");
        fakes.settings->setString("userId", "u");
        fakes.settings->setString("userName", "n");
        fakes.settings->setString("themeMode", "light");
        fakes.credentials->delayMs = 30;
        // The call runs up to its first wait before it returns the task. With the removal delayed
        // by 30 ms, the next check sees the state while the task is still unfinished.
        auto task = Api::clearAuth();
        QVERIFY(!Api::token); // before any waiting
        await(std::move(task));
        QCOMPARE(fakes.credentials->log, QStringList{"remove authToken"});
        QVERIFY(!fakes.settings->contains("userId"));
        QVERIFY(!fakes.settings->contains("userName"));
        QVERIFY(fakes.settings->contains("themeMode"));
    }
};

// This main sets up an application object without a GUI, which gives the network calls their event
// loop. The .moc file is included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestApiCore)
#include "tst_api_core.moc"
