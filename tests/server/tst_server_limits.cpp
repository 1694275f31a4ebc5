// What a hostile client on the network can do to the HTTP front: slow and
// idle connections, too many of them, cross-site and rebound requests, and
// text that is not what it claims to be.
#include "http_request.h"
#include "server_fixture.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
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

// A body that the route accepts, for the bad-value table to spoil one key
// of; `userId` is filled in.
QJsonObject validBody(const QString& route) {
    if (route == "register")
        return {{"name", "Ana"}, {"email", "new@example.org"}, {"password", "secret-pass"}};
    if (route == "login")
        return {{"email", "t@example.org"}, {"password", "secret-pass"}};
    if (route == "reset")
        return {{"email", "t@example.org"},
                {"recoveryCode", "AAAA-BBBB-CCCC"},
                {"newPassword", "another-pass"}};
    if (route == "user")
        return {{"name", "Ana"}, {"level", "beginner"}, {"dailyGoal", 10}};
    if (route == "attempt")
        return {{"topicId", 1},
                {"targetSentence", "I like green tea."},
                {"spokenTranscript", "I like green tea"},
                {"style", "friendly"},
                {"durationMs", 2000},
                {"pauseCount", 0},
                {"confidence", QJsonValue::Null}};
    if (route == "star")
        return {{"word", "tea"}, {"starred", true}, {"meaning", "a drink"}};
    if (route == "levelcheck")
        return {{"score", 70}};
    if (route == "wordbank drill")
        return {{"words", QJsonArray{"tea"}}};
    return {{"topicId", 1}, {"count", 5}, {"style", "friendly"}}; // generate
}

std::string pathOf(const QString& route, const QString& userId) {
    static const std::map<QString, std::string> paths{{"register", "/auth/register"},
                                                      {"login", "/auth/login"},
                                                      {"reset", "/auth/reset"},
                                                      {"attempt", "/practice/attempt"},
                                                      {"star", "/wordbank/star"},
                                                      {"levelcheck", "/levelcheck"},
                                                      {"wordbank drill", "/wordbank/drill"},
                                                      {"generate", "/practice/generate"}};
    return route == "user" ? "/users/" + userId.toStdString() : paths.at(route);
}

// What a refused request could have left behind: every table a route
// writes, and the learner's profile.
QStringList storedState(TestServer& s) {
    return queryDatabase(s.databaseArg(),
                         "SELECT (SELECT COUNT(*) FROM users), (SELECT COUNT(*) FROM attempts), "
                         "(SELECT COUNT(*) FROM words), (SELECT COUNT(*) FROM level_checks), "
                         "(SELECT COUNT(*) FROM throttles), (SELECT COUNT(*) FROM sessions), "
                         "(SELECT COUNT(*) FROM handed_sentences), "
                         "(SELECT name || '|' || level || '|' || daily_goal FROM users)")
        .at(0);
}

// A WAV file of 16 kHz mono 16-bit PCM holding `samples` samples.
std::string wav(int samples) {
    auto le = [](std::string& out, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char((v >> (8 * i)) & 0xff);
    };
    std::string out = "RIFF";
    le(out, uint32_t(36 + samples * 2), 4);
    out += "WAVEfmt ";
    le(out, 16, 4);
    le(out, 1, 2);
    le(out, 1, 2);
    le(out, 16000, 4);
    le(out, 32000, 4);
    le(out, 2, 2);
    le(out, 16, 2);
    out += "data";
    le(out, uint32_t(samples * 2), 4);
    out.append(size_t(samples) * 2, '\0');
    return out;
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

    // One row per field and kind of wrongness: each is a 400 that names the
    // field, and leaves nothing behind (not even a throttle row for an email
    // too long to be anyone's).
    void badValuesAreRefused_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QByteArray>("change"); // JSON merged into a valid body
        const QByteArray longEmail = "\"" + QByteArray(2800, 'a') + "@example.org\"";
        auto row = [](const char* name, const char* route, const char* field, QByteArray change) {
            QTest::newRow(name) << QString(route) << QString(field) << change;
        };
        row("register: name only a zero-width space", "register", "name", R"({"name":"\u200b"})");
        row("register: name with U+FFFF", "register", "name", R"({"name":"Ana\uffff"})");
        row("register: name with U+FDD0", "register", "name", R"({"name":"\ufdd0Ana"})");
        row("register: name too long", "register", "name",
            "{\"name\":\"" + QByteArray(101, 'n') + "\"}");
        row("register: email too long", "register", "email", "{\"email\":" + longEmail + "}");
        row("register: email without @", "register", "email", R"({"email":"nobody"})");
        row("register: short password", "register", "password", R"({"password":"12345"})");
        row("login: email too long", "login", "email", "{\"email\":" + longEmail + "}");
        row("reset: email too long", "reset", "email", "{\"email\":" + longEmail + "}");
        row("reset: short password", "reset", "newPassword", R"({"newPassword":"1"})");
        row("profile: name of invisible characters", "user", "name",
            R"({"name":"\u2060\ufeff\u200d"})");
        row("profile: name with a non-character", "user", "name", R"({"name":"A\ud83f\udffe"})");
        row("profile: daily goal 0", "user", "dailyGoal", R"({"dailyGoal":0})");
        row("profile: daily goal 201", "user", "dailyGoal", R"({"dailyGoal":201})");
        row("attempt: topic 0", "attempt", "topicId", R"({"topicId":0})");
        row("attempt: topic 11, no such topic", "attempt", "topicId", R"({"topicId":11})");
        row("attempt: topic 89", "attempt", "topicId", R"({"topicId":89})");
        row("attempt: topic 95, no ready-made session", "attempt", "topicId", R"({"topicId":95})");
        row("attempt: topic 999", "attempt", "topicId", R"({"topicId":999})");
        row("attempt: topic 2^40", "attempt", "topicId", R"({"topicId":1099511627776})");
        row("attempt: topic -1", "attempt", "topicId", R"({"topicId":-1})");
        row("attempt: confidence 1e308", "attempt", "confidence", R"({"confidence":1e308})");
        row("attempt: confidence -1e308", "attempt", "confidence", R"({"confidence":-1e308})");
        row("attempt: confidence 2^63", "attempt", "confidence",
            R"({"confidence":9223372036854775808})");
        row("attempt: confidence above 1", "attempt", "confidence", R"({"confidence":1.5})");
        row("attempt: confidence below 0", "attempt", "confidence", R"({"confidence":-0.1})");
        row("attempt: negative duration", "attempt", "durationMs", R"({"durationMs":-1})");
        row("attempt: duration beyond the longest recording", "attempt", "durationMs",
            R"({"durationMs":180001})");
        row("attempt: duration of years", "attempt", "durationMs",
            R"({"durationMs":100000000000})");
        row("attempt: negative pauses", "attempt", "pauseCount", R"({"pauseCount":-1})");
        row("attempt: more pauses than the recording holds", "attempt", "pauseCount",
            R"({"durationMs":2000,"pauseCount":7})");
        row("attempt: pauses in no recording", "attempt", "pauseCount",
            R"({"durationMs":null,"pauseCount":601})");
        row("attempt: target only invisible", "attempt", "targetSentence",
            R"({"targetSentence":" \u200b "})");
        row("attempt: target with U+FFFF", "attempt", "targetSentence",
            R"({"targetSentence":"I like\uffff tea."})");
        row("attempt: transcript with U+FFFE", "attempt", "spokenTranscript",
            R"({"spokenTranscript":"i like \ufffe"})");
        row("attempt: unknown style", "attempt", "style", R"({"style":"loud"})");
        row("star: word a lone zero-width space", "star", "word", R"({"word":"\u200b"})");
        row("star: word of joiners and spaces", "star", "word", R"({"word":" \u2060 \u180e "})");
        row("star: word with U+FFFF", "star", "word", R"({"word":"tea\uffff"})");
        row("star: word too long", "star", "word", "{\"word\":\"" + QByteArray(61, 'w') + "\"}");
        row("star: meaning with a non-character", "star", "meaning",
            R"({"meaning":"a drink\ufdef"})");
        row("level check: score below 0", "levelcheck", "score", R"({"score":-1})");
        row("level check: score above 100", "levelcheck", "score", R"({"score":100.5})");
        row("word bank drill: word with U+FFFF", "wordbank drill", "words",
            R"({"words":["tea","\uffff"]})");
        row("generate: no sentences", "generate", "count", R"({"count":0})");
        row("generate: too many sentences", "generate", "count", R"({"count":21})");
    }
    void badValuesAreRefused() {
        QFETCH(QString, route);
        QFETCH(QString, field);
        QFETCH(QByteArray, change);
        if (!m_values) {
            // One server for the whole table; registrations are not rate
            // limited here, so the rows stay independent.
            m_values =
                std::make_unique<TestServer>([](Config& c) { c.registrationIntervalSeconds = 0; });
            m_learner = m_values->registerUser("t@example.org");
        }
        TestServer& s = *m_values;
        QJsonObject body = validBody(route);
        const QJsonObject spoil = QJsonDocument::fromJson(change).object();
        QVERIFY2(!spoil.isEmpty(), change.constData());
        for (auto it = spoil.begin(); it != spoil.end(); ++it)
            body.insert(it.key(), it.value());
        const bool signedIn = route != "register" && route != "login" && route != "reset";
        if (signedIn && route != "user")
            body.insert("userId", idOf(m_learner));
        const QStringList before = storedState(s);
        const Reply r = s.raw(route == "user" ? "PUT" : "POST", pathOf(route, idOf(m_learner)),
                              QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                              "application/json", signedIn ? tokenOf(m_learner) : QString());
        QCOMPARE(r.status, 400);
        const QString error = r.obj().value("error").toString();
        QVERIFY2(error.contains(QLatin1Char('"') + field + QLatin1Char('"')), qPrintable(error));
        QCOMPARE(storedState(s), before);
    }

    // The edges of each range are what a learner can produce, and pass.
    void valuesAtTheEdgesAreKept_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QByteArray>("change");
        QTest::newRow("Smart Review's topic") << "attempt" << QByteArray(R"({"topicId":90})");
        QTest::newRow("word-bank drill's topic") << "attempt" << QByteArray(R"({"topicId":93})");
        QTest::newRow("question-or-statement drill's topic")
            << "attempt" << QByteArray(R"({"topicId":94})");
        QTest::newRow("last built-in topic") << "attempt" << QByteArray(R"({"topicId":10})");
        QTest::newRow("confidence 1") << "attempt" << QByteArray(R"({"confidence":1})");
        QTest::newRow("typed, no pauses")
            << "attempt" << QByteArray(R"({"durationMs":null,"pauseCount":0})");
        QTest::newRow("the longest recording")
            << "attempt" << QByteArray(R"({"durationMs":180000,"pauseCount":600})");
        QTest::newRow("a transcript of silence")
            << "attempt" << QByteArray(R"({"spokenTranscript":"  "})");
        QTest::newRow("an empty name") << "user" << QByteArray(R"({"name":""})");
        QTest::newRow("a name with joined emoji")
            << "user" << QByteArray(R"({"name":"Zoë \ud83d\udc69\u200d\ud83d\udcbb"})");
        QTest::newRow("a word between invisible characters")
            << "star" << QByteArray(R"({"word":"\u200btea\u2060"})");
    }
    void valuesAtTheEdgesAreKept() {
        QFETCH(QString, route);
        QFETCH(QByteArray, change);
        TestServer s;
        const QJsonObject a = s.registerUser("t@example.org");
        QJsonObject body = validBody(route);
        const QJsonObject spoil = QJsonDocument::fromJson(change).object();
        for (auto it = spoil.begin(); it != spoil.end(); ++it)
            body.insert(it.key(), it.value());
        if (route != "user")
            body.insert("userId", idOf(a));
        const Reply r = s.raw(route == "user" ? "PUT" : "POST", pathOf(route, idOf(a)),
                              QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                              "application/json", tokenOf(a));
        QCOMPARE(r.status, 200);
        if (route == "star") {
            const QJsonObject bank = s.get("/wordbank/" + idOf(a).toStdString(), tokenOf(a)).obj();
            QCOMPARE(bank.value("starred").toArray().at(0).toObject().value("word").toString(),
                     QString("tea"));
        }
    }

    // A file name is bounded and reduced to its last component; it is never
    // a path.
    void formFileNames_data() {
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<bool>("wellFormed");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("plain") << QByteArray("take-1.wav") << true << QByteArray("take-1.wav");
        QTest::newRow("climbing out")
            << QByteArray("../../etc/passwd") << true << QByteArray("passwd");
        QTest::newRow("windows path")
            << QByteArray("C:\\Users\\a\\take.wav") << true << QByteArray("take.wav");
        QTest::newRow("only dots") << QByteArray("..") << true << QByteArray();
        QTest::newRow("255 bytes") << QByteArray(255, 'f') << true << QByteArray(255, 'f');
        QTest::newRow("256 bytes") << QByteArray(256, 'f') << false << QByteArray();
        QTest::newRow("100 KB") << QByteArray(100 * 1024, 'f') << false << QByteArray();
        QTest::newRow("NUL") << QByteArray("take\0.wav", 9) << false << QByteArray();
        QTest::newRow("line feed") << QByteArray("take\n.wav") << false << QByteArray();
    }
    void formFileNames() {
        QFETCH(QByteArray, fileName);
        QFETCH(bool, wellFormed);
        QFETCH(QByteArray, kept);
        const std::string body = "--b\r\nContent-Disposition: form-data; name=\"audio\"; "
                                 "filename=\"" +
                                 fileName.toStdString() + "\"\r\n\r\nRIFF\r\n--b--\r\n";
        const auto parts = parseMultipart(body, "multipart/form-data; boundary=b");
        QCOMPARE(parts.has_value(), wellFormed);
        if (wellFormed)
            QCOMPARE(QByteArray::fromStdString(parts->at(0).fileName), kept);
    }

    // Over HTTP: an upload with a name no file could have, and a recording
    // without a single sample, are refused before any decoding.
    void uploadsThatCannotBeRecordings_data() {
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<int>("samples");
        QTest::newRow("100 KB file name") << QByteArray(100 * 1024, 'f') << 16000;
        QTest::newRow("file name with NUL") << QByteArray("a\0b.wav", 7) << 16000;
        QTest::newRow("no samples") << QByteArray("take.wav") << 0;
    }
    void uploadsThatCannotBeRecordings() {
        QFETCH(QByteArray, fileName);
        QFETCH(int, samples);
        TestServer s;
        const QJsonObject a = s.registerUser("t@example.org");
        const Reply r =
            s.upload("/transcribe", "audio", fileName.toStdString(), wav(samples), tokenOf(a));
        QCOMPARE(r.status, 400);
    }

private:
    std::unique_ptr<TestServer> m_values;
    QJsonObject m_learner;
};

QTEST_GUILESS_MAIN(TestServerLimits)
#include "tst_server_limits.moc"
