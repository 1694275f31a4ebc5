#include "http_server.h"

#include "decode_work.h"
#include "request_log.h"
#include "routes.h"
#include "transcribe_socket.h"
#include "transcriber.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <unordered_map>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace velorin::server {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
// Time a client has to take an answer off the wire.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// Long enough for any browser's or library's header set.
constexpr unsigned kHeaderLimit = 16 * 1024;

struct Reply {
    int status = 200;
    std::string body;
    int retryAfter = 0;
    std::string serverTiming;
    // A file sent instead of the body, read from disk as it goes out.
    std::optional<FileReply> file;
};

std::string jsonText(const QJsonValue& value) {
    QByteArray text;
    if (value.isArray())
        text = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else if (value.isObject())
        text = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else
        text = "{}";
    return text.toStdString();
}

Reply errorReply(int status, const QString& message, int retryAfter = 0) {
    return Reply{status, jsonText(errorBody(message)), retryAfter, {}, {}};
}

std::string serverTiming(std::chrono::steady_clock::time_point since) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
    // to_chars, unlike printf, ignores the locale: the value keeps its dot.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, ms, std::chars_format::fixed, 2);
    return "app;dur=" + std::string(digits, end.ptr);
}

std::string lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The host of a Host header without its port; empty when malformed.
std::string hostOf(std::string_view host) {
    if (host.empty())
        return {};
    if (host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos)
            return {};
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return {};
        return lower(std::string(host.substr(1, close - 1)));
    }
    const size_t colon = host.find(':');
    if (colon != std::string_view::npos && host.find(':', colon + 1) != std::string_view::npos)
        return {}; // a bare IPv6 address must be bracketed
    return lower(std::string(host.substr(0, colon)));
}

std::string addressText(const net::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

// Open connections per client address and in all.
class ConnectionCount {
public:
    bool tryAdd(const std::string& address, int perAddress, int total) {
        std::lock_guard lock(m_mutex);
        int& mine = m_perAddress[address];
        if (mine >= perAddress || m_total >= total) {
            if (mine == 0)
                m_perAddress.erase(address);
            return false;
        }
        ++mine;
        ++m_total;
        return true;
    }
    void remove(const std::string& address) {
        std::lock_guard lock(m_mutex);
        auto it = m_perAddress.find(address);
        if (it != m_perAddress.end() && --it->second <= 0)
            m_perAddress.erase(it);
        --m_total;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, int> m_perAddress;
    int m_total = 0;
};

struct Route {
    std::string method;
    std::string prefix; // the literal start of the pattern, to skip most regexes
    bool literal = false;
    std::regex pattern;
    Handler handler;
    FileHandler fileHandler;
    bool form = false;
    Access access = Access::SignedIn;
};

} // namespace

QJsonObject errorBody(const QString& message) {
    return QJsonObject{{QStringLiteral("error"), message}};
}

QString Request::pathParam(int n) const {
    if (n < 0 || size_t(n) >= m_http.matches.size())
        return QString();
    return QString::fromStdString(m_http.matches[size_t(n)]);
}

QString Request::clientAddress() const {
    const QString peer = QString::fromStdString(m_http.remoteAddress);
    if (!m_app.config.trustedProxies.contains(peer))
        return peer;
    // The proxy appends the address it saw; anything before it came from
    // the client and proves nothing.
    const QString forwarded = QString::fromStdString(m_http.header("x-forwarded-for"));
    const QString last = forwarded.split(QLatin1Char(',')).last().trimmed();
    return last.isEmpty() ? peer : last;
}

JsonBody Request::json() const {
    if (qint64(m_http.body.size()) > m_app.config.maxJsonBytes)
        throw ApiError(413, QStringLiteral("request body too large"));
    return JsonBody::parse(m_http.body);
}

const FormPart* Request::formPart(const char* name) const {
    if (!m_form) {
        auto parts = parseMultipart(m_http.body, m_http.header("content-type"));
        if (!parts)
            throw badRequest(QStringLiteral("the body is not a valid multipart form"));
        m_form = std::move(*parts);
    }
    for (const FormPart& p : *m_form)
        if (p.name == name)
            return &p;
    return nullptr;
}

QString Request::bearerToken() const {
    const std::string header = m_http.header("authorization");
    static const std::string prefix = "Bearer ";
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
        return QString();
    return QString::fromStdString(header.substr(prefix.size())).trimmed();
}

QString Request::authUser() const {
    if (m_user.isEmpty())
        throw ApiError(401, QStringLiteral("missing bearer token"));
    return m_user;
}

QString Request::requireOwner(const QString& userId) const {
    const QString me = authUser();
    if (userId != me)
        throw ApiError(403, QStringLiteral("this belongs to another user"));
    return me;
}

// Connections are served by a few I/O threads that never block: reading a
// request, waiting on an idle keep-alive connection and writing an answer
// cost no worker. Only a complete request goes to the worker pool, so slow
// or idle clients cannot take the workers away from the others.
class HttpServer::Impl : public Router {
public:
    explicit Impl(Config config)
        : app(std::move(config)), workers(size_t(std::max(1, app.config.threads))) {
        setLogEnabled(!app.config.quiet);
        registerRoutes(*this);
    }

    void get(const char* pattern, Handler h, Access access) override {
        add("GET", pattern, std::move(h), false, access);
    }
    void post(const char* pattern, Handler h, Access access) override {
        add("POST", pattern, std::move(h), false, access);
    }
    void put(const char* pattern, Handler h, Access access) override {
        add("PUT", pattern, std::move(h), false, access);
    }
    void postForm(const char* pattern, Handler h, Access access) override {
        add("POST", pattern, std::move(h), true, access);
    }
    void getFile(const char* pattern, FileHandler h, Access access) override {
        add("GET", pattern, {}, false, access);
        routes.back().fileHandler = std::move(h);
    }
    void postFile(const char* pattern, FileHandler h, Access access) override {
        add("POST", pattern, {}, false, access);
        routes.back().fileHandler = std::move(h);
    }

    int bind();
    void serve();
    void stop();

    AppContext app;
    ConnectionCount connections;
    // Before the I/O context: a take ends (and says so) when the context
    // destroys what it still holds.
    std::mutex inFlightMutex;
    std::condition_variable inFlightDone;
    int inFlight = 0;
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    net::steady_timer acceptRetry{ioc};
    std::atomic_bool stopping{false};
    // Streamed takes are decoded here, never on the I/O threads or the
    // workers; after the I/O context, so it is joined while that exists.
    DecodeWork decoding{std::max(1, app.asr->parallelism())};
    std::vector<Route> routes;
    // Declared last so it is joined first, while everything it uses exists.
    net::thread_pool workers;

    Reply handle(HttpRequest& req);
    bool hostAllowed(const std::string& header) const;
    void finished() {
        std::lock_guard lock(inFlightMutex);
        if (--inFlight == 0)
            inFlightDone.notify_all();
    }
    bool begin() {
        std::lock_guard lock(inFlightMutex);
        ++inFlight;
        return true;
    }

private:
    void add(const char* method, const char* pattern, Handler h, bool form, Access access) {
        Route r;
        r.method = method;
        r.prefix = std::string("/api") + pattern;
        r.pattern = std::regex(r.prefix);
        const size_t paren = r.prefix.find('(');
        r.literal = paren == std::string::npos;
        if (!r.literal)
            r.prefix.resize(paren);
        r.handler = std::move(h);
        r.form = form;
        r.access = access;
        routes.push_back(std::move(r));
    }

    Reply dispatch(HttpRequest& req);
    Reply run(const Route& route, HttpRequest& req);
    void accept();
    void onAccept(tcp::socket socket);
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, HttpServer::Impl& server, std::string address)
        : m_stream(std::move(socket)), m_server(server), m_address(std::move(address)) {}
    ~Session() { release(); }

    void start() { waitForRequest(); }

private:
    const Config& config() const { return m_server.app.config; }

    // An idle connection costs a timer and a socket, no thread, and is let
    // go after the keep-alive time.
    void waitForRequest() {
        if (m_buffer.size() > 0)
            return readRequest();
        m_stream.expires_after(std::chrono::seconds(config().keepAliveSeconds));
        m_stream.async_read_some(m_buffer.prepare(4096),
                                 [self = shared_from_this()](beast::error_code ec, size_t n) {
                                     if (ec)
                                         return self->close();
                                     self->m_buffer.commit(n);
                                     self->readRequest();
                                 });
    }

    // From its first byte a request has one deadline for its head and body
    // together, so trickling a byte at a time cannot hold the connection.
    void readRequest() {
        m_parser.emplace();
        m_parser->header_limit(kHeaderLimit);
        m_parser->body_limit(std::uint64_t(config().maxUploadBytes) + 64 * 1024);
        m_stream.expires_after(std::chrono::seconds(config().requestSeconds));
        http::async_read(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec == http::error::body_limit)
            return refuse(413, QStringLiteral("request body too large"));
        if (ec == http::error::header_limit)
            return refuse(431, QStringLiteral("request header too large"));
        if (ec && ec.category() == http::make_error_code(http::error::bad_method).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message)
            return refuse(400, QStringLiteral("bad request"));
        if (ec)
            return close(); // timed out, reset or closed
        m_stream.expires_never();
        http::request<http::string_body> msg = m_parser->release();
        const bool keepAlive = msg.keep_alive();
        auto req = std::make_shared<HttpRequest>();
        req->method = std::string(msg.method_string());
        const std::string_view target(msg.target().data(), msg.target().size());
        const auto path = percentDecode(target.substr(0, target.find('?')));
        if (!path)
            return refuse(400, QStringLiteral("bad request"));
        // A take streamed over a WebSocket leaves the request and reply
        // cycle: a worker checks who asks, then the I/O context carries it.
        if (websocket::is_upgrade(msg) && *path == kTranscribeStreamPath)
            return upgrade(std::move(msg));
        req->path = *path;
        req->remoteAddress = m_address;
        for (const auto& field : msg)
            req->headers.emplace_back(lower(std::string(field.name_string())),
                                      std::string(field.value()));
        req->body = std::move(msg.body());
        const int fd = m_stream.socket().native_handle();
        req->clientGone = [fd] {
            char c;
            const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0)
                return true;
            return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        };
        m_server.begin();
        net::post(m_server.workers, [self = shared_from_this(), req, keepAlive] {
            Reply reply = self->m_server.handle(*req);
            net::post(self->m_stream.get_executor(),
                      [self, reply = std::move(reply), keepAlive]() mutable {
                          self->write(std::move(reply), keepAlive, true);
                      });
        });
    }

    void upgrade(http::request<http::string_body> msg) {
        m_server.begin();
        net::post(m_server.workers, [self = shared_from_this(), msg = std::move(msg)]() mutable {
            HttpServer::Impl& server = self->m_server;
            const bool host = server.hostAllowed(std::string(msg[http::field::host]));
            // The connection stays counted until the take is over.
            serveTranscribeSocket(std::move(self->m_stream), std::move(msg), server.app,
                                  server.decoding, server.stopping, host,
                                  [self] { self->m_server.finished(); });
        });
    }

    void refuse(int status, const QString& message) {
        logRequest(QStringLiteral("-"), QStringLiteral("-"), status, 0);
        write(errorReply(status, message), false, false);
    }

    void write(Reply reply, bool keepAlive, bool counted) {
        if (reply.file)
            return writeFile(std::move(reply), keepAlive, counted);
        auto res = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(reply.status), 11);
        res->set(http::field::content_type, kJsonType);
        if (reply.retryAfter > 0)
            res->set(http::field::retry_after, std::to_string(reply.retryAfter));
        if (!reply.serverTiming.empty())
            res->set("Server-Timing", reply.serverTiming);
        res->keep_alive(keepAlive && !m_server.stopping);
        res->body() = std::move(reply.body);
        send(res, counted);
    }

    // The file goes out in pieces as the socket takes them; it is unlinked
    // once open, so it is gone however the connection ends.
    void writeFile(Reply reply, bool keepAlive, bool counted) {
        auto res = std::make_shared<http::response<http::file_body>>(
            static_cast<http::status>(reply.status), 11);
        beast::error_code ec;
        res->body().open(reply.file->path.c_str(), beast::file_mode::scan, ec);
        ::unlink(reply.file->path.c_str());
        if (ec) {
            logMessage(QStringLiteral("cannot send a file: ") +
                       QString::fromStdString(ec.message()));
            return write(errorReply(500, QStringLiteral("internal error")), keepAlive, counted);
        }
        res->set(http::field::content_type, reply.file->contentType);
        res->set(http::field::content_disposition,
                 "attachment; filename=\"" + reply.file->fileName + "\"");
        if (!reply.serverTiming.empty())
            res->set("Server-Timing", reply.serverTiming);
        res->keep_alive(keepAlive && !m_server.stopping);
        send(res, counted);
    }

    template <class Response> void send(std::shared_ptr<Response> res, bool counted) {
        res->prepare_payload();
        m_stream.expires_after(kWriteTimeout);
        http::async_write(m_stream, *res,
                          [self = shared_from_this(), res, counted](beast::error_code ec, size_t) {
                              if (counted)
                                  self->m_server.finished();
                              if (!ec && !counted)
                                  return self->drainAndClose();
                              if (ec || !res->keep_alive())
                                  return self->close();
                              self->waitForRequest();
                          });
    }

    // After refusing a request whose body is still arriving, the rest is
    // read and dropped for a moment: closing at once would reset the
    // connection and the client would see that instead of the answer.
    void drainAndClose() {
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        m_stream.expires_after(std::chrono::seconds(5));
        drain();
    }
    void drain() {
        m_buffer.consume(m_buffer.size());
        m_stream.async_read_some(m_buffer.prepare(64 * 1024),
                                 [self = shared_from_this()](beast::error_code ec, size_t) {
                                     if (ec)
                                         return self->close();
                                     self->drain();
                                 });
    }

    // The slot is given back before the socket closes: a client that reads
    // the end of one reply and connects again at once must find it free.
    void release() {
        if (m_released)
            return;
        m_released = true;
        m_server.connections.remove(m_address);
    }

    void close() {
        release();
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        m_stream.socket().close(ec);
    }

    beast::tcp_stream m_stream;
    HttpServer::Impl& m_server;
    std::string m_address;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    bool m_released = false;
};

} // namespace

bool HttpServer::Impl::hostAllowed(const std::string& header) const {
    const std::string host = hostOf(header);
    if (host.empty())
        return false;
    // The browser sets Host from the page's own address, so an address
    // literal cannot come from a page under another name.
    beast::error_code ec;
    net::ip::make_address(host, ec);
    if (!ec)
        return true;
    if (host == "localhost")
        return true;
    if (host == lower(app.config.bind.toStdString()))
        return true;
    return app.config.allowedHosts.contains(QString::fromStdString(host));
}

Reply HttpServer::Impl::dispatch(HttpRequest& req) {
    if (!hostAllowed(req.header("host")))
        return errorReply(421, QStringLiteral("this server does not answer to that host name"));
    bool pathKnown = false;
    for (const Route& route : routes) {
        if (route.literal ? req.path != route.prefix : req.path.rfind(route.prefix, 0) != 0)
            continue;
        std::smatch m;
        if (!route.literal && !std::regex_match(req.path, m, route.pattern))
            continue;
        pathKnown = true;
        if (route.method != req.method)
            continue;
        req.matches.clear();
        if (route.literal)
            req.matches.push_back(req.path);
        for (const auto& sub : m)
            req.matches.push_back(sub.str());
        if (req.method != "GET") {
            const std::string type = mediaType(req.header("content-type"));
            if (route.form && type != "multipart/form-data")
                return errorReply(415, QStringLiteral("the body must be multipart/form-data"));
            if (!route.form && type != "application/json")
                return errorReply(415, QStringLiteral("the body must be application/json"));
        }
        return run(route, req);
    }
    return pathKnown ? errorReply(405, QStringLiteral("method not allowed"))
                     : errorReply(404, QStringLiteral("not found"));
}

Reply HttpServer::Impl::run(const Route& route, HttpRequest& req) {
    try {
        // One authentication step in front of every route that needs it.
        const QString user = route.access == Access::SignedIn
                                 ? authenticate(app, req.header("authorization"))
                                 : QString();
        Request r(req, app, user);
        if (route.fileHandler)
            return Reply{200, {}, 0, {}, route.fileHandler(r)};
        return Reply{200, jsonText(route.handler(r)), 0, {}, {}};
    } catch (const ApiError& e) {
        return errorReply(e.status(), e.message(), e.retryAfterSeconds());
    } catch (const StorageError& e) {
        logMessage(QStringLiteral("storage error: ") + QString::fromUtf8(e.what()));
        return errorReply(503, QStringLiteral("storage unavailable"));
    } catch (const std::exception& e) {
        logMessage(QStringLiteral("handler error: ") + QString::fromUtf8(e.what()));
        return errorReply(500, QStringLiteral("internal error"));
    }
}

Reply HttpServer::Impl::handle(HttpRequest& req) {
    const auto started = std::chrono::steady_clock::now();
    Reply reply = dispatch(req);
    // The handling time alone, so a client can tell the work (a
    // transcription, mostly) from the transfer in its round trip.
    reply.serverTiming = serverTiming(started);
    logRequest(QString::fromStdString(req.method), QString::fromStdString(req.path), reply.status,
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                   .count());
    return reply;
}

void HttpServer::Impl::accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor.is_open())
            return;
        if (ec) {
            // Out of descriptors, mostly: try again shortly rather than spin.
            acceptRetry.expires_after(std::chrono::milliseconds(50));
            acceptRetry.async_wait([this](beast::error_code e) {
                if (!e)
                    accept();
            });
            return;
        }
        onAccept(std::move(socket));
        accept();
    });
}

void HttpServer::Impl::onAccept(tcp::socket socket) {
    beast::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec)
        return;
    const std::string address = addressText(remote.address());
    if (!connections.tryAdd(address, app.config.connectionsPerAddress, app.config.maxConnections)) {
        static const std::string body =
            jsonText(errorBody(QStringLiteral("too many connections, try again later")));
        static const std::string text =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: " + std::string(kJsonType) +
            "\r\nRetry-After: 5\r\nConnection: close\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        auto sock = std::make_shared<tcp::socket>(std::move(socket));
        net::async_write(*sock, net::buffer(text), [sock](beast::error_code, size_t) {
            beast::error_code e;
            sock->shutdown(tcp::socket::shutdown_both, e);
            sock->close(e);
        });
        return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<Session>(std::move(socket), *this, address)->start();
}

int HttpServer::Impl::bind() {
    try {
        const std::string host = app.config.bind.toStdString();
        tcp::resolver resolver(ioc);
        const auto results =
            resolver.resolve(host, std::to_string(app.config.port), tcp::resolver::passive);
        if (results.empty())
            return -1;
        const tcp::endpoint ep = *results.begin();
        acceptor.open(ep.protocol());
        // No SO_REUSEPORT: a second server on the same port must fail rather
        // than silently take half the requests to another database.
        acceptor.set_option(net::socket_base::reuse_address(true));
        acceptor.bind(ep);
        acceptor.listen(256);
        return acceptor.local_endpoint().port();
    } catch (const std::exception&) {
        beast::error_code ec;
        acceptor.close(ec);
        return -1;
    }
}

void HttpServer::Impl::serve() {
    auto guard = net::make_work_guard(ioc);
    accept();
    // Two threads keep one long write or parse from delaying the others;
    // the work itself happens on the worker pool.
    std::thread second([this] { ioc.run(); });
    ioc.run();
    second.join();
}

void HttpServer::Impl::stop() {
    stopping = true;
    net::post(ioc, [this] {
        beast::error_code ec;
        acceptor.close(ec);
        acceptRetry.cancel();
    });
    {
        // Requests in flight are answered before the loop ends.
        std::unique_lock lock(inFlightMutex);
        inFlightDone.wait_for(lock, std::chrono::seconds(60), [this] { return inFlight == 0; });
    }
    ioc.stop();
}

HttpServer::HttpServer(Config config) : m_impl(std::make_unique<Impl>(std::move(config))) {}

HttpServer::~HttpServer() {
    stop();
}

AppContext& HttpServer::context() {
    return m_impl->app;
}

int HttpServer::bind() {
    m_port = m_impl->bind();
    return m_port;
}

void HttpServer::serve() {
    m_serving = true;
    m_impl->serve();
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
    m_impl->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_serving = false;
}

} // namespace velorin::server
