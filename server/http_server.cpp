// The lifecycle of the HTTP front: binding, accepting within the
// connection limits, serving until stopped, and waiting for what is in
// flight before the loop ends.
#include "http_server.h"

#include "host_check.h"
#include "http_server_impl.h"
#include "http_session.h"
#include "request_log.h"

#include <boost/beast/core/error.hpp>

#include <charconv>
#include <chrono>
#include <string>

namespace velorin::server {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

std::string serverTiming(std::chrono::steady_clock::time_point since) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
    // to_chars, unlike printf, ignores the locale: the value keeps its dot.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, ms, std::chars_format::fixed, 2);
    return "app;dur=" + std::string(digits, end.ptr);
}

std::string addressText(const net::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

} // namespace

HttpServer::Impl::Impl(Config config)
    : app(std::move(config)), workers(size_t(std::max(1, app.config.threads))) {
    setLogEnabled(!app.config.quiet);
    registerRoutes(routes);
}

void HttpServer::Impl::begin() {
    std::lock_guard lock(inFlightMutex);
    ++inFlight;
}

void HttpServer::Impl::finished() {
    std::lock_guard lock(inFlightMutex);
    if (--inFlight == 0)
        inFlightDone.notify_all();
}

Reply HttpServer::Impl::handle(HttpRequest& req) {
    const auto started = std::chrono::steady_clock::now();
    Reply reply =
        hostAllowed(req.header("host"), app.config)
            ? routes.dispatch(req, app)
            : errorReply(421, QStringLiteral("this server does not answer to that host name"));
    // The handling time alone, so a client can tell the work (a
    // transcription, mostly) from the transfer in its round trip.
    reply.serverTiming = serverTiming(started);
    logRequest(QString::fromStdString(req.method), QString::fromStdString(req.path), reply.status,
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                   .count());
    return reply;
}

void HttpServer::Impl::accept() {
    acceptor.async_accept(net::make_strand(ioc),
                          [this](boost::system::error_code ec, tcp::socket socket) {
                              if (ec == net::error::operation_aborted || !acceptor.is_open())
                                  return;
                              if (ec) {
                                  // Out of descriptors, mostly: try again shortly rather than spin.
                                  acceptRetry.expires_after(std::chrono::milliseconds(50));
                                  acceptRetry.async_wait([this](boost::system::error_code e) {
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
    boost::system::error_code ec;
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
        net::async_write(*sock, net::buffer(text), [sock](boost::system::error_code, size_t) {
            boost::system::error_code e;
            sock->shutdown(tcp::socket::shutdown_both, e);
            sock->close(e);
        });
        return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    startSession(std::move(socket), *this, address);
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
        boost::system::error_code ec;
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
        boost::system::error_code ec;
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
