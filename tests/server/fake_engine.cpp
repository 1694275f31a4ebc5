#include "fake_engine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <httplib.h>

namespace {

std::string errorBody(const char* message, const char* type, const char* param, const char* code) {
    const auto orNull = [](const char* s) { return s ? QJsonValue(s) : QJsonValue(); };
    return QJsonDocument(QJsonObject{{"error", QJsonObject{{"message", message},
                                                           {"type", type},
                                                           {"param", orNull(param)},
                                                           {"code", orNull(code)}}}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

void refuse(httplib::Response& res, int status, const char* message, const char* param,
            const char* type = "invalid_request_error", const char* code = nullptr) {
    res.status = status;
    res.set_content(errorBody(message, type, param, code), "application/json");
}

// A transcript as "verbose_json" carries it: the text, one segment, and
// each word with its times (evenly spread here).
QJsonObject verboseTranscript(const QString& text) {
    const QStringList words = text.split(' ', Qt::SkipEmptyParts);
    QJsonArray timed;
    double at = 0.3;
    for (const QString& w : words) {
        timed.append(QJsonObject{{"word", w}, {"start", at}, {"end", at + 0.3}});
        at += 0.35;
    }
    const QJsonObject segment{{"id", 0},
                              {"seek", 0},
                              {"start", 0.0},
                              {"end", at},
                              {"text", " " + text},
                              {"tokens", QJsonArray{50364, 2425, 50414}},
                              {"temperature", 0.0},
                              {"avg_logprob", -0.2},
                              {"compression_ratio", 1.1},
                              {"no_speech_prob", 0.01}};
    return QJsonObject{
        {"task", "transcribe"}, {"language", "english"},           {"duration", at + 0.3},
        {"text", text},         {"segments", QJsonArray{segment}}, {"words", timed}};
}

} // namespace

FakeEngine::FakeEngine() : FakeEngine(Options()) {}

FakeEngine::FakeEngine(Options options) : m_options(std::move(options)) {
    if (m_options.certFile.isEmpty())
        m_server = std::make_unique<httplib::Server>();
    else
        m_server =
            std::make_unique<httplib::SSLServer>(m_options.certFile.toLocal8Bit().constData(),
                                                 m_options.keyFile.toLocal8Bit().constData());
    m_server->Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        handle(&req, &res);
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeEngine::~FakeEngine() {
    release();
    m_server->stop();
    m_thread.join();
}

QString FakeEngine::url() const {
    return m_options.certFile.isEmpty() ? QStringLiteral("http://127.0.0.1:%1").arg(m_port)
                                        : QStringLiteral("https://localhost:%1").arg(m_port);
}

void FakeEngine::setTranscript(const QString& text) {
    std::lock_guard lock(m_mutex);
    m_transcript = text;
}

void FakeEngine::setChatContent(const QString& content) {
    std::lock_guard lock(m_mutex);
    m_chat = content;
}

void FakeEngine::setRedirect(const QString& url) {
    std::lock_guard lock(m_mutex);
    m_redirect = url;
}

void FakeEngine::setAnswers(std::function<Answer(int)> plan) {
    std::lock_guard lock(m_mutex);
    m_plan = std::move(plan);
}

void FakeEngine::release() {
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_cv.notify_all();
}

int FakeEngine::held() const {
    std::lock_guard lock(m_mutex);
    return m_held;
}

QList<FakeEngine::Seen> FakeEngine::requests() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
}

void FakeEngine::handle(const void* request, void* response) {
    const auto& req = *static_cast<const httplib::Request*>(request);
    auto& res = *static_cast<httplib::Response*>(response);
    Seen seen;
    seen.path = req.path;
    seen.authorization = req.get_header_value("Authorization");
    const bool audio = req.path == "/v1/audio/transcriptions";
    if (audio) {
        for (const auto& [name, part] : req.files) {
            if (name == "file") {
                seen.fileName = part.filename;
                seen.fileType = part.content_type;
                seen.file = part.content;
            } else {
                seen.fields.emplace(name, part.content);
            }
        }
    } else {
        seen.json = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
    }
    auto record = [&] {
        seen.status = res.status;
        std::lock_guard lock(m_mutex);
        m_seen << seen;
    };
    auto field = [&seen](const char* name) {
        const auto it = seen.fields.find(name);
        return it == seen.fields.end() ? std::string() : it->second;
    };

    if (!m_options.key.empty() && seen.authorization != "Bearer " + m_options.key) {
        refuse(res, 401, "Incorrect API key provided.", nullptr, "invalid_request_error",
               "invalid_api_key");
        return record();
    }
    if (audio) {
        const std::string format =
            field("response_format").empty() ? "json" : field("response_format");
        if (!req.is_multipart_form_data() || seen.file.empty())
            refuse(res, 400, "You must provide a file.", "file");
        else if (field("model").empty())
            refuse(res, 400, "you must provide a model parameter", "model");
        else if (format != "json" && format != "text" && format != "srt" &&
                 format != "verbose_json" && format != "vtt")
            refuse(res, 400, "Invalid response_format.", "response_format");
        else if (format == "verbose_json" && !m_options.verboseJson)
            refuse(res, 400, "Unsupported response_format: verbose_json", "response_format");
        else if (format != "verbose_json" && seen.fields.count("timestamp_granularities[]"))
            refuse(res, 400,
                   "timestamp_granularities are only supported with response_format=verbose_json",
                   "timestamp_granularities");
        if (res.status == 400)
            return record();
    } else if (req.path == "/v1/chat/completions") {
        const QJsonValue format = seen.json.value("response_format");
        if (!seen.json.value("model").isString())
            refuse(res, 400, "you must provide a model parameter", "model");
        else if (!seen.json.value("messages").isArray() ||
                 seen.json.value("messages").toArray().isEmpty())
            refuse(res, 400, "'messages' must contain at least one message", "messages");
        else if (!format.isUndefined() &&
                 !QStringList{"text", "json_object", "json_schema"}.contains(
                     format.toObject().value("type").toString()))
            refuse(res, 400, "Invalid value for 'response_format'", "response_format");
        if (res.status == 400)
            return record();
    } else {
        refuse(res, 404, "Unknown request URL.", nullptr);
        return record();
    }

    Answer answer;
    QString transcript, chat, redirect;
    {
        std::unique_lock lock(m_mutex);
        answer = m_plan(m_accepted++);
        transcript = m_transcript;
        chat = m_chat;
        redirect = m_redirect;
        if (answer == Answer::Held) {
            ++m_held;
            m_cv.wait(lock, [this] { return m_released; });
            --m_held;
        }
    }
    switch (answer) {
    case Answer::Redirect:
        res.status = 307;
        res.set_header("Location", redirect.toStdString() + req.path);
        break;
    case Answer::TooMany:
        res.set_header("Retry-After", "7");
        refuse(res, 429, "Rate limit reached for requests", nullptr, "requests",
               "rate_limit_exceeded");
        break;
    case Answer::ServerError:
        refuse(res, 500, "The server had an error while processing your request.", nullptr,
               "server_error");
        break;
    case Answer::Unavailable:
        refuse(res, 503, "The engine is currently overloaded, please try again later.", nullptr,
               "server_error");
        break;
    case Answer::NotJson:
        res.status = 200;
        res.set_content("<html><body>Bad gateway</body></html>", "text/html");
        break;
    case Answer::NoText:
        res.status = 200;
        res.set_content(audio ? R"({"task":"transcribe","language":"english","duration":1.5})"
                              : R"({"id":"x","object":"chat.completion","choices":[]})",
                        "application/json");
        break;
    case Answer::Transcript:
    case Answer::Held: {
        res.status = 200;
        QJsonObject body;
        if (!audio) {
            body = QJsonObject{
                {"id", "chatcmpl-1"},
                {"object", "chat.completion"},
                {"created", 1700000000},
                {"model", seen.json.value("model")},
                {"choices", QJsonArray{QJsonObject{
                                {"index", 0},
                                {"message", QJsonObject{{"role", "assistant"}, {"content", chat}}},
                                {"finish_reason", "stop"}}}},
                {"usage", QJsonObject{{"prompt_tokens", 10},
                                      {"completion_tokens", 5},
                                      {"total_tokens", 15}}}};
        } else if (field("response_format") == "verbose_json") {
            body = verboseTranscript(transcript);
        } else {
            body = QJsonObject{{"text", transcript}};
        }
        res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                        "application/json");
        break;
    }
    }
    record();
}

struct ThrowAwayCa::Dir {
    QTemporaryDir dir;
};

ThrowAwayCa::ThrowAwayCa() : m_dir(std::make_unique<Dir>()) {
    const QString d = m_dir->dir.path() + '/';
    QFile ext(d + "server.ext");
    if (!ext.open(QIODevice::WriteOnly))
        return;
    ext.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
              "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n");
    ext.close();
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    const QList<QStringList> steps{
        QStringList{"req", "-x509"} + ec +
            QStringList{"-keyout", d + "ca.key", "-out", d + "ca.pem", "-days", "2", "-subj",
                        "/CN=Velorin throw-away test CA"},
        QStringList{"req"} + ec +
            QStringList{"-keyout", d + "server.key", "-out", d + "server.csr", "-subj",
                        "/CN=localhost"},
        {"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
         "-CAcreateserial", "-out", d + "server.pem", "-days", "2", "-extfile", d + "server.ext"},
    };
    for (const QStringList& args : steps) {
        QProcess p;
        p.start("openssl", args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0)
            return;
    }
    m_ok = true;
}

ThrowAwayCa::~ThrowAwayCa() = default;

QString ThrowAwayCa::caFile() const {
    return m_dir->dir.filePath("ca.pem");
}
QString ThrowAwayCa::certFile() const {
    return m_dir->dir.filePath("server.pem");
}
QString ThrowAwayCa::keyFile() const {
    return m_dir->dir.filePath("server.key");
}
