// Engines a school runs elsewhere: transcription and chat servers speaking the
// OpenAI-compatible API over http and https, checked against a fake engine
// that holds requests to that API's documented shape; every way such an
// engine fails, with the built-in recognizer standing in or a clear 503; the
// key's path (the header to that host only, never a log, a reply or a
// redirect).
#include "fake_engine.h"
#include "http_transcriber.h"
#include "routes.h"
#include "server_fixture.h"
#include "transcriber.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryFile>
#include <QTest>

#include <cmath>
#include <future>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velorin::server;

namespace {

const QString kTarget = QStringLiteral("I would like a cup of tea, please.");
const std::string kKey = "sk-school-7f3a9c1e5b";

// A second and a half of a tone between short silences, 16 kHz mono.
std::string toneWav() {
    std::vector<int16_t> pcm;
    for (int i = 0; i < 4000; ++i)
        pcm.push_back(0);
    for (int i = 0; i < 24000; ++i)
        pcm.push_back(int16_t(6000 * std::sin(2 * M_PI * 440 * i / 16000.0)));
    for (int i = 0; i < 4000; ++i)
        pcm.push_back(0);
    return wavFile(pcm, 16000);
}

// A port that takes no connection: its accept queue is full, so a connect
// waits for an answer that never comes.
class BlackHole {
public:
    BlackHole() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listener, 0);
        socklen_t len = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            m_fillers.push_back(fd);
        }
    }
    ~BlackHole() {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_listener);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

// Everything written to stderr (the server's log) while it lives.
class LogCapture {
public:
    LogCapture() {
        m_file.open();
        fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~LogCapture() { restore(); }
    QByteArray text() {
        restore();
        QFile f(m_file.fileName());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private:
    void restore() {
        if (m_saved < 0)
            return;
        fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

std::string field(const FakeEngine::Seen& seen, const char* name) {
    const auto it = seen.fields.find(name);
    return it == seen.fields.end() ? std::string("<none>") : it->second;
}

Reply transcribe(TestServer& s, const QJsonObject& auth, const std::string& wav,
                 const QString& target = kTarget) {
    std::map<std::string, std::string> fields;
    if (!target.isEmpty())
        fields["target"] = target.toStdString();
    return s.upload("/transcribe", "audio", "take.wav", wav, tokenOf(auth), fields);
}

// How the engine is reached in a failure row.
enum class Reach { Engine, BlackHole, UntrustedTls };

} // namespace

class TestServerEngines : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(m_ca.ok(), "the openssl command could not make a throw-away CA");
    }

    // One take over http and over https (the school's CA given with
    // --asr-ca): the request is the documented one, the target is the
    // prompt, the key is in the Authorization header and nowhere in the log.
    void transcriptionSpeaksTheOpenAiApi_data() {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("path");
        QTest::newRow("http, base URL") << false << "";
        QTest::newRow("https, base URL ending in /v1/") << true << "/v1/";
    }
    void transcriptionSpeaksTheOpenAiApi() {
        QFETCH(bool, tls);
        QFETCH(QString, path);
        FakeEngine engine(tls ? FakeEngine::Options{m_ca.certFile(), m_ca.keyFile(), kKey, true}
                              : FakeEngine::Options{{}, {}, kKey, true});
        engine.setTranscript("I would like a cup of tea, please.");
        LogCapture log;
        TestServer s([&](Config& c) {
            c.asrUrl = engine.url() + path;
            c.asrModel = "large-v3";
            c.asrKey = QByteArray::fromStdString(kKey);
            c.asrCaFile = tls ? m_ca.caFile() : QString();
            c.assessPronunciation = false;
        });
        const QJsonObject a = s.registerUser("wire@example.org");
        const std::string wav = toneWav();
        const Reply r = transcribe(s, a, wav);
        const Reply free = transcribe(s, a, wav, {});
        s.stop();
        const QByteArray logged = log.text();

        QCOMPARE(r.status, 200);
        QCOMPARE(r.obj().value("text").toString(), kTarget);
        QCOMPARE(r.obj().value("durationMs").toInt(), 2000);
        QVERIFY(r.obj().value("pauseCount").isDouble());
        QVERIFY(!r.obj().contains("fallback"));
        QCOMPARE(free.status, 200);

        const QList<FakeEngine::Seen> seen = engine.requests();
        QCOMPARE(seen.size(), 2);
        const FakeEngine::Seen& take = seen.first();
        QCOMPARE(take.path, std::string("/v1/audio/transcriptions"));
        QCOMPARE(take.status, 200);
        QCOMPARE(take.authorization, "Bearer " + kKey);
        QCOMPARE(take.file, wav);
        QCOMPARE(take.fileName, std::string("audio.wav"));
        QCOMPARE(take.fileType, std::string("audio/wav"));
        QCOMPARE(field(take, "model"), std::string("large-v3"));
        QCOMPARE(field(take, "language"), std::string("en"));
        QCOMPARE(field(take, "prompt"), kTarget.toStdString());
        QCOMPARE(field(take, "response_format"), std::string("verbose_json"));
        QCOMPARE(field(take, "temperature"), std::string("0"));
        QCOMPARE(take.fields.count("timestamp_granularities[]"), size_t(2));
        // Without a target the learner's recent sentences are the prompt;
        // this learner was handed none, so there is no prompt at all.
        QCOMPARE(field(seen.at(1), "prompt"), std::string("<none>"));

        QVERIFY(!logged.contains(QByteArray::fromStdString(kKey)));
        QVERIFY(!r.body.contains(QByteArray::fromStdString(kKey)));
    }

    // A server without word times refuses "verbose_json" with a 400: the
    // take is asked again as "json", and later takes go straight to "json".
    void serverWithoutWordTimesGetsPlainJson() {
        FakeEngine engine(FakeEngine::Options{{}, {}, {}, false});
        engine.setTranscript("fine thanks");
        TestServer s([&](Config& c) {
            c.asrUrl = engine.url();
            c.asrFallback = false;
        });
        const QJsonObject a = s.registerUser("json@example.org");
        QCOMPARE(transcribe(s, a, toneWav()).obj().value("text").toString(),
                 QString("fine thanks"));
        QCOMPARE(transcribe(s, a, toneWav()).obj().value("text").toString(),
                 QString("fine thanks"));
        QStringList formats;
        for (const FakeEngine::Seen& seen : engine.requests())
            formats << QString::fromStdString(field(seen, "response_format") + "/" +
                                              std::to_string(seen.status));
        QCOMPARE(formats, QStringList({"verbose_json/400", "json/200", "json/200"}));
    }

    // Every way an engine fails a take. With the built-in recognizer loaded
    // it hears the take instead and the reply says why; without it the
    // learner gets a 503 that says what went wrong. A held engine does not
    // hold the take: it is answered while the engine still waits.
    void engineFailures_data() {
        QTest::addColumn<int>("reach");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("reason");
        using A = FakeEngine::Answer;
        QTest::newRow("connect time-out")
            << int(Reach::BlackHole) << int(A::Transcript) << "no connection";
        QTest::newRow("total time-out") << int(Reach::Engine) << int(A::Held) << "no answer";
        QTest::newRow("429") << int(Reach::Engine) << int(A::TooMany) << "HTTP 429 (Retry-After 7)";
        QTest::newRow("500") << int(Reach::Engine) << int(A::ServerError) << "HTTP 500";
        QTest::newRow("503") << int(Reach::Engine) << int(A::Unavailable) << "HTTP 503";
        QTest::newRow("not JSON") << int(Reach::Engine) << int(A::NotJson) << "no transcript";
        QTest::newRow("no text") << int(Reach::Engine) << int(A::NoText) << "no transcript";
        QTest::newRow("certificate not verified")
            << int(Reach::UntrustedTls) << int(A::Transcript) << "certificate";
        // The key is for this host only: a redirect is not followed.
        QTest::newRow("redirect to another host")
            << int(Reach::Engine) << int(A::Redirect) << "HTTP 307";
    }
    void engineFailures() {
        QFETCH(int, reach);
        QFETCH(int, answer);
        QFETCH(QString, reason);
        FakeEngine engine(Reach(reach) == Reach::UntrustedTls
                              ? FakeEngine::Options{m_ca.certFile(), m_ca.keyFile(), kKey, true}
                              : FakeEngine::Options{{}, {}, kKey, true});
        engine.setAnswer(FakeEngine::Answer(answer));
        FakeEngine elsewhere;
        engine.setRedirect(elsewhere.url());
        BlackHole hole;
        for (const bool fallback : {true, false}) {
            LogCapture log;
            TestServer s([&](Config& c) {
                c.asrUrl = Reach(reach) == Reach::BlackHole ? hole.url() : engine.url();
                c.asrKey = QByteArray::fromStdString(kKey);
                c.asrConnectMs = 300;
                c.asrTimeoutMs = 1500;
                c.asrFallback = fallback;
                c.assessPronunciation = false;
            });
            const QJsonObject a = s.registerUser("fail@example.org");
            const Reply r = transcribe(s, a, toneWav());
            if (FakeEngine::Answer(answer) == FakeEngine::Answer::Held)
                QCOMPARE(engine.held(), fallback ? 1 : 2);
            s.stop();
            const QByteArray logged = log.text();
            if (fallback) {
                if (!QFile::exists(PocketSphinxTranscriber::defaultModelDir()))
                    QSKIP("the PocketSphinx model is not installed");
                QCOMPARE(r.status, 200);
                QVERIFY(r.obj().value("text").isString());
                const QString why = r.obj().value("fallback").toString();
                QVERIFY2(why.contains(reason) && why.contains("built-in recognizer"),
                         qPrintable(why));
                QVERIFY(logged.contains("built-in recognizer hears the take"));
            } else {
                QCOMPARE(r.status, 503);
                const QString error = r.obj().value("error").toString();
                QVERIFY2(error.startsWith("speech recognition is not available: ") &&
                             error.contains(reason),
                         qPrintable(error));
            }
            QVERIFY2(logged.contains(reason.toUtf8()), logged.constData());
            QVERIFY(!logged.contains(QByteArray::fromStdString(kKey)));
            QVERIFY(!r.body.contains(QByteArray::fromStdString(kKey)));
            if (Reach(reach) == Reach::Engine)
                QCOMPARE(engine.requests().size() + engine.held(), fallback ? 1 : 2);
        }
        QVERIFY(elsewhere.requests().isEmpty());
    }

    // A learner who hangs up while the engine works frees the take's turn
    // at once; the engine's answer is not waited for.
    void hangingUpCancelsTheEngineCall() {
        FakeEngine engine;
        engine.setAnswer(FakeEngine::Answer::Held);
        TestServer s([&](Config& c) {
            c.asrUrl = engine.url();
            c.asrTimeoutMs = 120000;
        });
        const QJsonObject a = s.registerUser("gone@example.org");
        const std::string wav = toneWav();
        const std::string body =
            "--XyZ\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"a.wav\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" +
            wav + "\r\n--XyZ--\r\n";
        const int fd = connectFrom(s.port(), "127.0.0.1");
        QVERIFY(fd >= 0);
        const std::string request =
            "POST /api/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
            tokenOf(a).toStdString() +
            "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        QCOMPARE(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        QTRY_COMPARE(engine.held(), 1);
        QCOMPARE(s.context().asr->admission().running(), 1);
        ::close(fd);
        QTRY_COMPARE_WITH_TIMEOUT(s.context().asr->admission().running(), 0, 10000);
        QCOMPARE(engine.held(), 1);
    }

    // The coach through the OpenAI-compatible chat API, over http and
    // https: the same prompts and checks as with Ollama's own API; the
    // request asks for a JSON object and the first choice is read.
    void coachSpeaksTheOpenAiChatApi_data() {
        QTest::addColumn<QString>("api");
        QTest::addColumn<bool>("tls");
        QTest::newRow("openai over http") << "openai" << false;
        QTest::newRow("openai over https") << "openai" << true;
    }
    void coachSpeaksTheOpenAiChatApi() {
        QFETCH(QString, api);
        QFETCH(bool, tls);
        FakeEngine engine(tls ? FakeEngine::Options{m_ca.certFile(), m_ca.keyFile(), kKey, true}
                              : FakeEngine::Options{{}, {}, kKey, true});
        engine.setChatContent(R"({"reply": "Sure, what size?", "correction": "",)"
                              R"( "upgrade": "Could I have a latte?"})");
        LogCapture log;
        TestServer s([&](Config& c) {
            c.llmUrl = engine.url();
            c.llmModel = "qwen2.5-7b-instruct";
            c.llmApi = api;
            c.llmKey = QByteArray::fromStdString(kKey);
            c.llmCaFile = tls ? m_ca.caFile() : QString();
        });
        const QJsonObject a = s.registerUser("coach@example.org");
        const QJsonObject turn{{"scenario", "You are a barista in a busy cafe."},
                               {"history", QJsonArray{}},
                               {"userText", "I want a latte"},
                               {"userId", idOf(a)}};
        const Reply r = s.post("/conversation/turn", turn, tokenOf(a));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.obj().value("reply").toString(), QString("Sure, what size?"));
        QCOMPARE(r.obj().value("upgrade").toString(), QString("Could I have a latte?"));
        const FakeEngine::Seen sent = engine.requests().last();
        QCOMPARE(sent.path, std::string("/v1/chat/completions"));
        QCOMPARE(sent.authorization, "Bearer " + kKey);
        QCOMPARE(sent.json.value("model").toString(), QString("qwen2.5-7b-instruct"));
        QCOMPARE(sent.json.value("stream").toBool(true), false);
        QCOMPARE(sent.json.value("response_format").toObject().value("type").toString(),
                 QString("json_object"));
        const QJsonArray messages = sent.json.value("messages").toArray();
        QCOMPARE(messages.first().toObject().value("role").toString(), QString("system"));
        QVERIFY(messages.first().toObject().value("content").toString().contains("barista"));
        QCOMPARE(messages.last().toObject().value("content").toString(), QString("I want a latte"));

        // A failing engine: the route's own rule (503 for a conversation),
        // the failure in the log, the key nowhere.
        engine.setAnswer(FakeEngine::Answer::TooMany);
        const Reply failed = s.post("/conversation/turn", turn, tokenOf(a));
        s.stop();
        const QByteArray logged = log.text();
        QCOMPARE(failed.status, 503);
        QVERIFY(logged.contains("model server failed: it answered HTTP 429"));
        QVERIFY(!logged.contains(QByteArray::fromStdString(kKey)));
    }

    // A certificate the server cannot verify is never talked to: the coach
    // falls back as it does for any unreachable model.
    void coachRefusesAnUnverifiedCertificate() {
        FakeEngine engine(FakeEngine::Options{m_ca.certFile(), m_ca.keyFile(), {}, true});
        TestServer s([&](Config& c) {
            c.llmUrl = engine.url();
            c.llmModel = "m";
            c.llmApi = "openai";
        });
        const QJsonObject a = s.registerUser("untrusted@example.org");
        const Reply r = s.post("/conversation/turn",
                               {{"scenario", "A cafe."},
                                {"history", QJsonArray{}},
                                {"userText", "Hello"},
                                {"userId", idOf(a)}},
                               tokenOf(a));
        QCOMPARE(r.status, 503);
        QVERIFY(engine.requests().isEmpty());
    }

    // Keys come from the environment or a file, never from the command
    // line; flags name an API the server speaks.
    void engineSettings_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("envKey");
        QTest::addColumn<QString>("fileKey");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("key from the environment") << QStringList{} << "env-key"
                                                  << ""
                                                  << "" << QByteArray("env-key");
        QTest::newRow("key file wins, first line, trimmed")
            << QStringList{"--asr-key-file", "@file"} << "env-key"
            << "file-key  \nsecond"
            << "" << QByteArray("file-key");
        QTest::newRow("key on the command line") << QStringList{"--asr-key", "sk-1"} << ""
                                                 << ""
                                                 << "VELORIN_ASR_KEY" << QByteArray();
        QTest::newRow("unreadable key file")
            << QStringList{"--asr-key-file", "/nonexistent/key"} << ""
            << ""
            << "key file" << QByteArray();
        QTest::newRow("unknown transcription API") << QStringList{"--asr-api", "whisper"} << ""
                                                   << ""
                                                   << "--asr-api must be one of" << QByteArray();
        QTest::newRow("unknown chat API") << QStringList{"--llm-api", "gpt"} << ""
                                          << ""
                                          << "--llm-api must be one of" << QByteArray();
    }
    void engineSettings() {
        QFETCH(QStringList, args);
        QFETCH(QString, envKey);
        QFETCH(QString, fileKey);
        QFETCH(QString, error);
        QFETCH(QByteArray, key);
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(fileKey.toUtf8());
        file.flush();
        args.replaceInStrings("@file", file.fileName());
        args.prepend("velorin-server");
        const ParseResult r = parseConfig(args, [&](const char* name) {
            return QByteArray(name) == "VELORIN_ASR_KEY" ? envKey : QString();
        });
        if (!error.isEmpty()) {
            QVERIFY(!r.config);
            QVERIFY2(r.error.contains(error), qPrintable(r.error));
            QVERIFY(!r.error.contains("sk-1"));
            return;
        }
        QVERIFY2(r.config, qPrintable(r.error));
        QCOMPARE(r.config->asrKey, key);
    }

private:
    ThrowAwayCa m_ca;
};

QTEST_GUILESS_MAIN(TestServerEngines)
#include "tst_server_engines.moc"
