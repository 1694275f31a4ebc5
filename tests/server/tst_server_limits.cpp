// What a hostile client on the network can do to the HTTP front: slow and
// idle connections, too many of them, cross-site and rebound requests, and
// text that is not what it claims to be.
#include "server_fixture.h"

#include <QDeadlineTimer>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

using namespace velorin::server;

namespace {

void sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += size_t(n);
    }
}

// Reads until the server closes `fd` or `limit` passes; true when it closed.
bool closedWithin(int fd, std::chrono::seconds limit, const std::function<void()>& meanwhile) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return true;
        if (n < 0) {
            if (meanwhile)
                meanwhile();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    return false;
}

} // namespace

class TestServerLimits : public QObject {
    Q_OBJECT

private slots:
    // Three times as many slow clients as there are workers, half of them
    // trickling a request head and half idle after an answer: a normal
    // client is answered while all of them are still connected.
    void slowClientsHoldNoWorker() {
        TestServer s; // 8 workers
        std::vector<int> trickling, idle;
        for (int i = 0; i < 12; ++i) {
            const int fd = connectFrom(s.port(), "127.0.0.2");
            QVERIFY(fd >= 0);
            sendAll(fd, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
            trickling.push_back(fd);
        }
        for (int i = 0; i < 12; ++i) {
            const int fd = connectFrom(s.port(), "127.0.0.3");
            QVERIFY(fd >= 0);
            sendAll(fd, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            idle.push_back(fd);
        }
        for (int i = 0; i < 5; ++i)
            QCOMPARE(s.get("/health").status, 200);
        // Had the answers waited for the slow ones to be dropped, these
        // would be closed by now.
        for (int fd : trickling)
            QVERIFY(stillOpen(fd));
        for (int fd : trickling)
            ::close(fd);
        for (int fd : idle)
            ::close(fd);
    }

    // One address holds at most its share of connections; the next one is
    // told so, and other addresses still get in.
    void connectionsPerAddressAreCapped() {
        TestServer s([](Config& c) { c.connectionsPerAddress = 4; });
        std::vector<int> held;
        for (int i = 0; i < 4; ++i) {
            held.push_back(connectFrom(s.port(), "127.0.0.2"));
            QVERIFY(held.back() >= 0);
        }
        const Reply refused = s.rawFrom("127.0.0.2", "GET /api/health HTTP/1.1\r\nHost: "
                                                     "127.0.0.1\r\nConnection: close\r\n\r\n");
        QCOMPARE(refused.status, 503);
        QVERIFY(refused.header("Retry-After").toInt() > 0);
        QCOMPARE(s.get("/health").status, 200);
        ::close(held.back());
        held.pop_back();
        const std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Connection: close\r\n\r\n";
        // A loaded machine may take a while to tell the server of the close.
        // One request per try: QTRY would send another after the success.
        int status = 0;
        QDeadlineTimer deadline(30000);
        while ((status = s.rawFrom("127.0.0.2", request).status) != 200 && !deadline.hasExpired())
            QTest::qWait(50);
        QVERIFY2(status == 200, qPrintable(QStringLiteral("the last try got %1").arg(status)));
        // Once a reply has ended the slot is free: reconnecting at once,
        // again and again, is never refused.
        for (int i = 0; i < 50; ++i) {
            status = s.rawFrom("127.0.0.2", request).status;
            QVERIFY2(status == 200, qPrintable(QStringLiteral("try %1 got %2").arg(i).arg(status)));
        }
        for (int fd : held)
            ::close(fd);
    }

    // An idle keep-alive connection is let go after the keep-alive time, and
    // a request head sent a byte at a time is cut off at the request
    // deadline even though bytes keep coming.
    void slowConnectionsAreClosed_data() {
        QTest::addColumn<bool>("trickle");
        QTest::newRow("idle after an answer") << false;
        QTest::newRow("head trickled") << true;
    }
    void slowConnectionsAreClosed() {
        QFETCH(bool, trickle);
        TestServer s([](Config& c) {
            c.keepAliveSeconds = 1;
            c.requestSeconds = 2;
        });
        const int fd = connectFrom(s.port(), "127.0.0.2");
        QVERIFY(fd >= 0);
        if (trickle)
            sendAll(fd, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        else
            sendAll(fd, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const bool closed = closedWithin(fd, std::chrono::seconds(20), [&] {
            if (trickle)
                sendAll(fd, "X");
        });
        ::close(fd);
        QVERIFY(closed);
    }

    // Simple cross-site posts (form and text types) and names rebound to
    // this address are refused before any route runs.
    void foreignRequestsAreRefused_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("status");
        const QString json = "application/json";
        QTest::newRow("login as text/plain") << "POST"
                                             << "/auth/login"
                                             << "text/plain"
                                             << "127.0.0.1" << 415;
        QTest::newRow("register as a form") << "POST"
                                            << "/auth/register"
                                            << "application/x-www-form-urlencoded"
                                            << "127.0.0.1" << 415;
        QTest::newRow("register as multipart") << "POST"
                                               << "/auth/register"
                                               << "multipart/form-data; boundary=x"
                                               << "127.0.0.1" << 415;
        QTest::newRow("login without a type") << "POST"
                                              << "/auth/login"
                                              << ""
                                              << "127.0.0.1" << 415;
        QTest::newRow("transcription as JSON") << "POST"
                                               << "/transcribe" << json << "127.0.0.1" << 415;
        QTest::newRow("login, JSON with charset") << "POST"
                                                  << "/auth/login"
                                                  << "Application/JSON; charset=utf-8"
                                                  << "127.0.0.1" << 401;
        QTest::newRow("rebound name") << "GET"
                                      << "/health"
                                      << ""
                                      << "evil.example:5294" << 421;
        QTest::newRow("rebound name, login") << "POST"
                                             << "/auth/login" << json << "attacker.test" << 421;
        QTest::newRow("no host") << "GET"
                                 << "/health"
                                 << ""
                                 << "" << 421;
        QTest::newRow("localhost") << "GET"
                                   << "/health"
                                   << ""
                                   << "localhost:5294" << 200;
        QTest::newRow("address") << "GET"
                                 << "/health"
                                 << ""
                                 << "127.0.0.1" << 200;
        QTest::newRow("IPv6 address") << "GET"
                                      << "/health"
                                      << ""
                                      << "[::1]:5294" << 200;
    }
    void foreignRequestsAreRefused() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, contentType);
        QFETCH(QString, host);
        QFETCH(int, status);
        TestServer s;
        s.registerUser("x@example.org");
        const std::string body =
            method == "POST" ? R"({"email":"x@example.org","password":"wrong-pass"})" : "";
        std::string request = method.toStdString() + " /api" + path.toStdString() + " HTTP/1.1\r\n";
        if (!host.isEmpty())
            request += "Host: " + host.toStdString() + "\r\n";
        if (!contentType.isEmpty())
            request += "Content-Type: " + contentType.toStdString() + "\r\n";
        request += "Connection: close\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body;
        const Reply r = s.rawFrom("127.0.0.1", request);
        QCOMPARE(r.status, status);
        QVERIFY(r.obj().contains(status == 200 ? "status" : "error"));
    }

    // Invalid Unicode and NUL are refused in every text; control and
    // text-direction characters in names, words and sentences.
    void oddTextIsRefused_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("text"); // JSON string content, escapes allowed
        QTest::addColumn<int>("status");
        QTest::newRow("name with NUL") << "register"
                                       << R"(Ana\u0000)" << 400;
        QTest::newRow("name with right-to-left override") << "register"
                                                          << R"(Ana\u202egpj.exe)" << 400;
        QTest::newRow("name with lone surrogate") << "register"
                                                  << R"(Ana\ud800)" << 400;
        QTest::newRow("name with a tab") << "register"
                                         << R"(Ana\tB)" << 400;
        QTest::newRow("name, accents and emoji") << "register"
                                                 << R"(Zoë \ud83d\ude00)" << 200;
        QTest::newRow("word with isolate") << "star"
                                           << R"(\u2066word)" << 400;
        QTest::newRow("word with bell") << "star"
                                        << R"(wo\u0007rd)" << 400;
        QTest::newRow("word, accents") << "star"
                                       << R"(naïve)" << 200;
        QTest::newRow("sentence with lone surrogate") << "attempt"
                                                      << R"(I like \udc00 tea.)" << 400;
        QTest::newRow("sentence with override") << "attempt"
                                                << R"(I like \u202d tea.)" << 400;
        QTest::newRow("sentence, plain") << "attempt"
                                         << R"(I like green tea.)" << 200;
    }
    void oddTextIsRefused() {
        QFETCH(QString, route);
        QFETCH(QString, text);
        QFETCH(int, status);
        TestServer s;
        const QJsonObject a = s.registerUser("t@example.org");
        const std::string t = text.toStdString();
        const std::string id = idOf(a).toStdString();
        Reply r;
        if (route == "register") {
            r = s.raw("POST", "/auth/register",
                      R"({"name":")" + t + R"(","email":"n@example.org","password":"secret-pass"})",
                      "application/json");
        } else if (route == "star") {
            r = s.raw("POST", "/wordbank/star",
                      R"({"userId":")" + id + R"(","word":")" + t + R"(","starred":true})",
                      "application/json", tokenOf(a));
        } else {
            r = s.raw("POST", "/practice/attempt",
                      R"({"userId":")" + id + R"(","topicId":1,"targetSentence":")" + t +
                          R"(","spokenTranscript":"I like green tea","style":"friendly",)"
                          R"("durationMs":2000,"pauseCount":0,"confidence":null})",
                      "application/json", tokenOf(a));
        }
        QCOMPARE(r.status, status);
    }
};

QTEST_GUILESS_MAIN(TestServerLimits)
#include "tst_server_limits.moc"
