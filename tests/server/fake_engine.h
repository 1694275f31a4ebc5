#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

// An engine server speaking the OpenAI-compatible API the way its reference
// documents it: POST /v1/audio/transcriptions (multipart "file", "model",
// "language", "prompt", "response_format", "temperature",
// "timestamp_granularities[]"; "json" or "verbose_json" with segments and
// words back) and POST /v1/chat/completions (JSON "model", "messages",
// "response_format"). A malformed request is refused the way such a server
// refuses it (400 with {"error": {"message", "type", "param", "code"}}), and
// every request is recorded as the engine saw it.
class FakeEngine {
public:
    struct Options {
        // https with this certificate and key (PEM files) instead of http.
        QString certFile;
        QString keyFile;
        // The key requests must carry as "Authorization: Bearer KEY".
        std::string key;
        // False: a server without word times, which refuses "verbose_json".
        bool verboseJson = true;
    };

    // How the engine answers a request that it accepted.
    enum class Answer {
        Transcript,  // 200 with the transcript or the chat reply
        TooMany,     // 429 with Retry-After
        ServerError, // 500 with an error body
        Unavailable, // 503 with an error body
        NotJson,     // 200 with an HTML page
        NoText,      // 200 with JSON that holds no transcript
        Held,        // waits until release(), then answers the transcript
        Redirect,    // 307 to the same path at setRedirect()'s URL
    };

    struct Seen {
        std::string path;
        std::string authorization;
        std::multimap<std::string, std::string> fields; // form fields but the file
        std::string fileName;
        std::string fileType;
        std::string file;
        QJsonObject json; // a chat request's body
        int status = 0;   // what the engine answered
    };

    FakeEngine();
    explicit FakeEngine(Options options);
    ~FakeEngine();

    // The base URL: http://127.0.0.1:PORT, or https://localhost:PORT.
    QString url() const;
    void setTranscript(const QString& text);
    void setChatContent(const QString& content);
    void setRedirect(const QString& url);
    // The answer to the n-th accepted request (counted from 0).
    void setAnswers(std::function<Answer(int n)> plan);
    void setAnswer(Answer a) {
        setAnswers([a](int) { return a; });
    }
    void release();
    // Requests waiting in Held.
    int held() const;
    QList<Seen> requests() const;

private:
    void handle(const void* request, void* response);

    Options m_options;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
    int m_held = 0;
    int m_accepted = 0;
    QString m_transcript = QStringLiteral("hello");
    QString m_chat = QStringLiteral("{}");
    QString m_redirect;
    std::function<Answer(int)> m_plan = [](int) { return Answer::Transcript; };
    QList<Seen> m_seen;
};

// A certificate authority made for one test run with the openssl command,
// and a server certificate it signed for "localhost" and 127.0.0.1. Files
// are in a temporary directory removed with it.
class ThrowAwayCa {
public:
    ThrowAwayCa();
    ~ThrowAwayCa();
    bool ok() const { return m_ok; }
    QString caFile() const;
    QString certFile() const;
    QString keyFile() const;

private:
    struct Dir;
    std::unique_ptr<Dir> m_dir;
    bool m_ok = false;
};
