#include "local_ai.h"
#include "ollama_model_runtime.h"
#include "services.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>

namespace {

struct Request {
    QByteArray method;
    QByteArray path;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

struct Reply {
    int status = 200;
    QList<QByteArray> chunks; // each sent as one HTTP chunk
    bool drop = false;        // close the connection before the body ends
};

// A local stand-in for the model engine: real sockets on 127.0.0.1 and a
// random port, chunked replies as the engine streams them, scripted per
// request by `handler`.
class ScriptedEngine : public QObject {
    Q_OBJECT

public:
    ScriptedEngine() {
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, &ScriptedEngine::accept);
    }

    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
    }

    std::function<Reply(const Request&)> handler;
    QList<Request> requests;

private:
    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void read(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        qsizetype length = 0;
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() < headerEnd + 4 + length)
            return;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        Request request{requestLine.value(0), requestLine.value(1),
                        buffer.mid(headerEnd + 4, length)};
        m_buffers.remove(socket);
        requests << request;

        const Reply reply = handler ? handler(request) : Reply{404, {"{\"error\":\"no script\"}"}};
        socket->write("HTTP/1.1 " + QByteArray::number(reply.status) +
                      " Scripted\r\nContent-Type: application/json; charset=utf-8\r\n"
                      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        for (const QByteArray& chunk : reply.chunks)
            socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        if (!reply.drop)
            socket->write("0\r\n\r\n");
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

QByteArray line(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray layer(const char* digest, qint64 completed, qint64 total) {
    return line({{"status", QStringLiteral("pulling %1").arg(QLatin1String(digest))},
                 {"digest", QStringLiteral("sha256:%1").arg(QLatin1String(digest))},
                 {"total", total},
                 {"completed", completed}});
}

QByteArray status(const char* text) {
    return line({{"status", QLatin1String(text)}});
}

template <typename T> struct Outcome {
    std::optional<T> value;
    QString error;
    bool done = false;
};

template <typename T> QCoro::Task<> capture(QCoro::Task<T> task, Outcome<T>& out) {
    try {
        out.value = co_await std::move(task);
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    out.done = true;
}

QCoro::Task<> captureVoid(QCoro::Task<> task, Outcome<bool>& out) {
    try {
        co_await std::move(task);
        out.value = true;
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    out.done = true;
}

// The task refers to its outcome, so it must end before this returns.
template <typename T> Outcome<T> finish(QCoro::Task<T> task) {
    Outcome<T> out;
    auto running = capture(std::move(task), out);
    if (!QTest::qWaitFor([&] { return out.done; }, 10000))
        qFatal("task did not complete");
    return out;
}

Outcome<bool> finish(QCoro::Task<> task) {
    Outcome<bool> out;
    auto running = captureVoid(std::move(task), out);
    if (!QTest::qWaitFor([&] { return out.done; }, 10000))
        qFatal("task did not complete");
    return out;
}

const QString kModel = QStringLiteral("gemma3:1b-it-qat");

Reply chatAnswer(const QString& text) {
    return {200,
            {line({{"model", kModel},
                   {"message", QJsonObject{{"role", "assistant"}, {"content", text}}},
                   {"done", true}})}};
}

Reply loaded() {
    return {200, {line({{"model", kModel}, {"response", ""}, {"done", true}})}};
}

} // namespace

class TestOllamaRuntime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void pullReportsWholePercents();
    void pullFailures_data();
    void pullFailures();
    void installedState_data();
    void installedState();
    void chatKeepsHistoryUntilCleared();
    void chatFailures_data();
    void chatFailures();
    void engineNotRunning();
    void coachOverTheEngine();

private:
    std::unique_ptr<ScriptedEngine> m_engine;
    std::unique_ptr<OllamaModelRuntime> m_runtime;
};

void TestOllamaRuntime::init() {
    m_engine = std::make_unique<ScriptedEngine>();
    m_runtime = std::make_unique<OllamaModelRuntime>(m_engine->url());
}

void TestOllamaRuntime::cleanup() {
    m_runtime.reset();
    m_engine.reset();
    Services::clear();
    LocalAi::_forgetModelForTesting();
}

void TestOllamaRuntime::pullReportsWholePercents() {
    // One JSON line is split across two chunks on purpose.
    const QByteArray half = layer("aaa", 500, 1000);
    m_engine->handler = [&](const Request&) {
        return Reply{200,
                     {status("pulling manifest") + layer("aaa", 0, 1000),
                      layer("aaa", 250, 1000) + half.left(20), half.mid(20),
                      layer("aaa", 1000, 1000) + layer("bbb", 10, 10),
                      status("verifying sha256 digest") + status("writing manifest"),
                      status("success")}};
    };
    QList<int> seen;
    const auto out = finish(m_runtime->install(LocalAi::modelUrl(), [&](int p) { seen << p; }));
    QCOMPARE(out.error, QString());
    QCOMPARE(seen, QList<int>({0, 25, 50, 99, 100}));

    QCOMPARE(m_engine->requests.size(), 1);
    const Request& pull = m_engine->requests.first();
    QCOMPARE(pull.method, "POST");
    QCOMPARE(pull.path, "/api/pull");
    QCOMPARE(pull.json().value("model").toString(), kModel);
    QCOMPARE(pull.json().value("stream"), QJsonValue(true));
}

void TestOllamaRuntime::pullFailures_data() {
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("lastProgress");

    const QByteArray started = status("pulling manifest") + layer("aaa", 300, 1000);
    QTest::newRow("error line")
        << 200
        << QByteArrayList{status("pulling manifest"),
                          line({{"error", "pull model manifest: file does not exist"}})}
        << false << "Model download failed: pull model manifest: file does not exist" << 0;
    QTest::newRow("connection dropped mid-download")
        << 200 << QByteArrayList{started, layer("aaa", 400, 1000).left(25)} << true
        << "Model download was interrupted" << 30;
    QTest::newRow("stream ends without success")
        << 200 << QByteArrayList{started} << false << "Model download was interrupted" << 30;
    QTest::newRow("HTTP error with the engine's text")
        << 500 << QByteArrayList{line({{"error", "disk full"}})} << false
        << "Model download failed: disk full" << -1;
}

void TestOllamaRuntime::pullFailures() {
    QFETCH(int, httpStatus);
    QFETCH(QByteArrayList, chunks);
    QFETCH(bool, drop);
    QFETCH(QString, error);
    QFETCH(int, lastProgress);

    m_engine->handler = [&](const Request&) { return Reply{httpStatus, chunks, drop}; };
    QList<int> seen;
    const auto out = finish(m_runtime->install(LocalAi::modelUrl(), [&](int p) { seen << p; }));
    QVERIFY2(out.error.startsWith(error), qPrintable(out.error));
    QCOMPARE(seen.isEmpty() ? -1 : seen.last(), lastProgress);
}

void TestOllamaRuntime::installedState_data() {
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("tags");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("error");

    QTest::newRow("listed by name")
        << 200 << QByteArray(R"({"models":[{"name":"llama3:8b"},{"name":"gemma3:1b-it-qat"}]})")
        << true << QString();
    QTest::newRow("listed by model field")
        << 200 << QByteArray(R"({"models":[{"name":"x","model":"gemma3:1b-it-qat"}]})") << true
        << QString();
    QTest::newRow("another size of the same family")
        << 200 << QByteArray(R"({"models":[{"name":"gemma3:4b-it-qat"},{"name":"gemma3"}]})")
        << false << QString();
    QTest::newRow("nothing installed")
        << 200 << QByteArray(R"({"models":[]})") << false << QString();
    QTest::newRow("engine error") << 500 << QByteArray(R"({"error":"boom"})") << false
                                  << "Local model engine: boom";
}

void TestOllamaRuntime::installedState() {
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, tags);
    QFETCH(bool, installed);
    QFETCH(QString, error);

    m_engine->handler = [&](const Request&) { return Reply{httpStatus, {tags}}; };
    const auto out = finish(m_runtime->isInstalled(LocalAi::modelUrl()));
    QCOMPARE(out.error, error);
    if (error.isEmpty())
        QCOMPARE(out.value, installed);
    QCOMPARE(m_engine->requests.first().method, "GET");
    QCOMPARE(m_engine->requests.first().path, "/api/tags");
}

void TestOllamaRuntime::chatKeepsHistoryUntilCleared() {
    int turn = 0;
    m_engine->handler = [&](const Request& r) {
        if (r.path == "/api/generate")
            return loaded();
        return chatAnswer(QStringLiteral("Answer %1").arg(++turn));
    };
    QVERIFY(finish(m_runtime->open(LocalAi::modelUrl())).value);
    const QJsonObject load = m_engine->requests.first().json();
    QCOMPARE(load.value("model").toString(), kModel);
    QCOMPARE(load.value("prompt").toString(), QString());

    QVERIFY(finish(m_runtime->createChat(0.7)).value);
    QCOMPARE(finish(m_runtime->chat("First")).value, "Answer 1");
    QCOMPARE(finish(m_runtime->chat("Second")).value, "Answer 2");
    QVERIFY(finish(m_runtime->clearHistory()).value);
    QCOMPARE(finish(m_runtime->chat("Third")).value, "Answer 3");

    auto roles = [](const Request& r) {
        QStringList out;
        for (const QJsonValue& m : r.json().value("messages").toArray())
            out << m["role"].toString() + ": " + m["content"].toString();
        return out;
    };
    QCOMPARE(m_engine->requests.size(), 4);
    QCOMPARE(roles(m_engine->requests[1]), QStringList{"user: First"});
    QCOMPARE(roles(m_engine->requests[2]),
             QStringList({"user: First", "assistant: Answer 1", "user: Second"}));
    QCOMPARE(roles(m_engine->requests[3]), QStringList{"user: Third"});

    const QJsonObject chat = m_engine->requests[1].json();
    QCOMPARE(m_engine->requests[1].path, "/api/chat");
    QCOMPARE(chat.value("model").toString(), kModel);
    QCOMPARE(chat.value("stream"), QJsonValue(false));
    QCOMPARE(chat.value("options")["temperature"].toDouble(), 0.7);
    QCOMPARE(chat.value("options")["num_ctx"].toInt(), 1024);
}

void TestOllamaRuntime::chatFailures_data() {
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error");

    QTest::newRow("not opened") << false << 200 << QByteArray() << "No on-device model is open";
    QTest::newRow("answer without text")
        << true << 200 << QByteArray(R"({"message":{"role":"assistant"},"done":true})")
        << "Local model engine sent a chat answer without text";
    QTest::newRow("not JSON") << true << 200 << QByteArray("<html>")
                              << "Local model engine sent a malformed answer: ";
    QTest::newRow("engine error") << true << 500 << QByteArray(R"({"error":"out of memory"})")
                                  << "Local model engine: out of memory";
}

void TestOllamaRuntime::chatFailures() {
    QFETCH(bool, open);
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);

    m_engine->handler = [&](const Request& r) {
        return r.path == "/api/generate" ? loaded() : Reply{httpStatus, {answer}};
    };
    if (open)
        QVERIFY(finish(m_runtime->open(LocalAi::modelUrl())).value);
    const auto out = finish(m_runtime->chat("Hello"));
    QVERIFY2(out.error.startsWith(error), qPrintable(out.error));
    QVERIFY(!out.value);
}

void TestOllamaRuntime::engineNotRunning() {
    // A port that was just free and is closed again: nothing answers there.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
    probe.close();

    Services::install(std::make_unique<OllamaModelRuntime>(nowhere));
    const QString needed = QStringLiteral("A local model engine is needed");

    QCOMPARE(finish(LocalAi::isInstalled()).value, false);
    const auto download = finish(LocalAi::download([](double) {}));
    QVERIFY2(download.error.startsWith(needed), qPrintable(download.error));
    const auto sentences = finish(LocalAi::generateSentences("Past simple", "casual"));
    QVERIFY2(sentences.error.startsWith(needed), qPrintable(sentences.error));
    QCOMPARE(finish(LocalAi::feedback("a", "b", 90)).value,
             "Great job! That was very close to the target.");
}

void TestOllamaRuntime::coachOverTheEngine() {
    m_engine->handler = [&](const Request& r) {
        if (r.path == "/api/generate")
            return loaded();
        return chatAnswer(R"(Here you go! {"sentences": [{"sentence": "I've lived here for )"
                          R"(two years.", "grammar": "present perfect"}]})");
    };
    Services::install(std::move(m_runtime));

    const auto out = finish(LocalAi::generateSentences("Present perfect", "travel"));
    QCOMPARE(out.error, QString());
    QCOMPARE(out.value->size(), 1);
    QCOMPARE(out.value->first().sentence, "I've lived here for two years.");
    QCOMPARE(out.value->first().grammar, "present perfect");

    QCOMPARE(m_engine->requests.size(), 2);
    QCOMPARE(m_engine->requests[0].path, "/api/generate");
    const QJsonObject chat = m_engine->requests[1].json();
    QCOMPARE(chat.value("options")["temperature"].toDouble(), 0.7);
    QVERIFY(chat.value("messages")[0]["content"].toString().contains("Grammar focus: Present "
                                                                     "perfect. Style: travel."));
}

QTEST_GUILESS_MAIN(TestOllamaRuntime)
#include "tst_ollama_runtime.moc"
