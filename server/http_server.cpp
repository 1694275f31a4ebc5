#include "http_server.h"

#include "content.h"
#include "language_model.h"
#include "request_log.h"
#include "routes.h"
#include "security.h"
#include "sqlite_storage.h"
#include "transcriber.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <string>

#include <sys/socket.h>

namespace velorin::server {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

thread_local std::chrono::steady_clock::time_point t_requestStart;
thread_local bool t_started = false;

void sendJson(httplib::Response& res, int status, const QJsonValue& value) {
    res.status = status;
    QByteArray text;
    if (value.isArray())
        text = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else if (value.isObject())
        text = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else
        text = "{}";
    res.set_content(text.constData(), size_t(text.size()), kJsonType);
}

void sendError(httplib::Response& res, int status, const QString& message) {
    sendJson(res, status, errorBody(message));
}

std::string serverTiming(std::chrono::steady_clock::time_point since) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
    // to_chars, unlike printf, ignores the locale: the value keeps its dot.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, ms, std::chars_format::fixed, 2);
    return "app;dur=" + std::string(digits, end.ptr);
}

QString reasonFor(int status) {
    switch (status) {
    case 400:
        return QStringLiteral("bad request");
    case 404:
        return QStringLiteral("not found");
    case 405:
        return QStringLiteral("method not allowed");
    case 413:
        return QStringLiteral("request body too large");
    case 414:
        return QStringLiteral("request line too long");
    default:
        return status >= 500 ? QStringLiteral("internal error") : QStringLiteral("error");
    }
}

} // namespace

QJsonObject errorBody(const QString& message) {
    return QJsonObject{{QStringLiteral("error"), message}};
}

AppContext::AppContext(Config c) : config(std::move(c)) {
    storage = std::make_unique<SqliteStorage>(config.databaseFile());
    content = std::make_unique<Content>();
    if (!config.llmUrl.isEmpty() && !config.llmModel.isEmpty())
        llm = std::make_unique<OllamaModel>(config.llmUrl, config.llmModel);
    if (!config.asrUrl.isEmpty())
        asr = std::make_unique<HttpTranscriber>(config.asrUrl);
    else
        asr = std::make_unique<PocketSphinxTranscriber>();
}

AppContext::~AppContext() = default;

QString Request::pathParam(int n) const {
    if (n < 0 || size_t(n) >= m_http.matches.size())
        return QString();
    return QString::fromStdString(m_http.matches[size_t(n)].str());
}

QString Request::clientAddress() const {
    return QString::fromStdString(m_http.remote_addr);
}

JsonBody Request::json() const {
    if (qint64(m_http.body.size()) > m_app.config.maxJsonBytes)
        throw ApiError(413, QStringLiteral("request body too large"));
    return JsonBody::parse(m_http.body);
}

QString Request::bearerToken() const {
    const std::string header = m_http.get_header_value("Authorization");
    static const std::string prefix = "Bearer ";
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
        return QString();
    return QString::fromStdString(header.substr(prefix.size())).trimmed();
}

QString Request::authUser() const {
    if (!m_user.isEmpty())
        return m_user;
    const QString token = bearerToken();
    if (token.isEmpty())
        throw ApiError(401, QStringLiteral("missing bearer token"));
    const auto user = m_app.storage->sessionUser(security::tokenHash(token), m_app.config.now());
    if (!user)
        throw ApiError(401, QStringLiteral("invalid or expired token"));
    m_user = *user;
    return m_user;
}

QString Request::requireOwner(const QString& userId) const {
    const QString me = authUser();
    if (userId != me)
        throw ApiError(403, QStringLiteral("this belongs to another user"));
    return me;
}

class HttpServer::Impl : public Router {
public:
    explicit Impl(Config config) : app(std::move(config)) {
        setLogEnabled(!app.config.quiet);
        const int threads = app.config.threads;
        http.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
        // Room for a 10 MB upload plus its multipart framing; JSON bodies are
        // held to their own, smaller cap in Request::json().
        http.set_payload_max_length(size_t(app.config.maxUploadBytes) + 64 * 1024);
        // An idle keep-alive connection holds a worker, so idle ones are let
        // go after a few seconds to keep workers free for new clients.
        http.set_keep_alive_max_count(1000);
        http.set_keep_alive_timeout(5);
        http.set_read_timeout(30, 0);
        http.set_write_timeout(30, 0);
        http.set_tcp_nodelay(true);
        // The library's default adds SO_REUSEPORT, which would let a second
        // server start on the same port and silently take half the requests
        // to another database. SO_REUSEADDR alone still allows a quick
        // restart.
        http.set_socket_options([this](int sock) {
            const int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            listenSocket = sock;
        });

        http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
            t_requestStart = std::chrono::steady_clock::now();
            t_started = true;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty())
                sendError(res, res.status, reasonFor(res.status));
        });
        http.set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
                sendError(res, 500, QStringLiteral("internal error"));
            });
        http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            double ms = 0;
            if (t_started) {
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               t_requestStart)
                         .count();
                t_started = false;
            }
            logRequest(QString::fromStdString(req.method), QString::fromStdString(req.path),
                       res.status, ms);
        });

        get("/health", [](Request& r) -> QJsonValue {
            if (!r.app().storage->ping())
                throw ApiError(503, QStringLiteral("database unavailable"));
            return QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                               {QStringLiteral("model"), r.app().llm != nullptr},
                               {QStringLiteral("transcription"), r.app().asr->engine()}};
        });
        registerAuthRoutes(*this);
        registerPracticeRoutes(*this);
        registerProgressRoutes(*this);
        registerActivityRoutes(*this);
    }

    void get(const char* pattern, Handler h) override {
        http.Get(full(pattern), wrap(std::move(h)));
    }
    void post(const char* pattern, Handler h) override {
        http.Post(full(pattern), wrap(std::move(h)));
    }
    void put(const char* pattern, Handler h) override {
        http.Put(full(pattern), wrap(std::move(h)));
    }

    AppContext app;
    httplib::Server http;
    int listenSocket = -1;

private:
    static std::string full(const char* pattern) { return std::string("/api") + pattern; }

    httplib::Server::Handler wrap(Handler h) {
        return [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
            const auto started = std::chrono::steady_clock::now();
            Request r(req, app);
            try {
                sendJson(res, 200, h(r));
            } catch (const ApiError& e) {
                if (e.retryAfterSeconds() > 0)
                    res.set_header("Retry-After", std::to_string(e.retryAfterSeconds()));
                sendError(res, e.status(), e.message());
            } catch (const StorageError& e) {
                logMessage(QStringLiteral("storage error: ") + QString::fromUtf8(e.what()));
                sendError(res, 503, QStringLiteral("storage unavailable"));
            } catch (const std::exception& e) {
                logMessage(QStringLiteral("handler error: ") + QString::fromUtf8(e.what()));
                sendError(res, 500, QStringLiteral("internal error"));
            }
            // The handling time alone, so a client can tell the work (a
            // transcription, mostly) from the transfer in its round trip.
            res.set_header("Server-Timing", serverTiming(started));
        };
    }
};

HttpServer::HttpServer(Config config) : m_impl(std::make_unique<Impl>(std::move(config))) {}

HttpServer::~HttpServer() {
    stop();
}

AppContext& HttpServer::context() {
    return m_impl->app;
}

int HttpServer::bind() {
    const std::string host = m_impl->app.config.bind.toStdString();
    const int wanted = m_impl->app.config.port;
    if (wanted == 0) {
        m_port = m_impl->http.bind_to_any_port(host);
    } else {
        m_port = m_impl->http.bind_to_port(host, wanted) ? wanted : -1;
    }
    // The library listens with a backlog of 5, so a burst of new clients
    // waits for SYN retries; listening again only raises the queue length.
    if (m_port > 0 && m_impl->listenSocket >= 0)
        ::listen(m_impl->listenSocket, 256);
    return m_port;
}

void HttpServer::serve() {
    m_serving = true;
    m_impl->http.listen_after_bind();
    m_serving = false;
}

int HttpServer::start() {
    if (bind() < 0)
        return -1;
    m_serving = true;
    m_thread = std::thread([this] { serve(); });
    return m_port;
}

void HttpServer::stop() {
    // A stop that arrives while serve() is still entering its loop would be
    // lost; give the loop a moment to start so it can be ended.
    for (int i = 0; m_serving && !m_impl->http.is_running() && i < 2000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_impl->http.stop();
    if (m_thread.joinable())
        m_thread.join();
    m_serving = false;
}

} // namespace velorin::server
