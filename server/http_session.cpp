#include "http_session.h"

#include "host_check.h"
#include "http_server_impl.h"
#include "request_log.h"
#include "transcribe_socket.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <memory>
#include <optional>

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

// Time a client has to take an answer off the wire.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// Long enough for any browser's or library's header set.
constexpr unsigned kHeaderLimit = 16 * 1024;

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
            req->headers.emplace_back(lowerAscii(std::string(field.name_string())),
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
            const bool host = hostAllowed(std::string(msg[http::field::host]), server.app.config);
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

void startSession(tcp::socket socket, HttpServer::Impl& server, std::string address) {
    std::make_shared<Session>(std::move(socket), server, std::move(address))->start();
}

} // namespace velorin::server
