#include "outbound_http.h"

#include <QFile>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace velorin::server {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// An engine's answer is a transcript or a chat reply: far below this.
constexpr std::uint64_t kLargestAnswer = 16 * 1024 * 1024;
// How often a call in progress looks at its deadline and at the learner.
constexpr auto kPollEvery = std::chrono::milliseconds(20);

enum class Phase { Resolving, Connecting, Handshaking, Exchanging };

} // namespace

struct EngineClient::Tls {
    net::ssl::context context{net::ssl::context::tls_client};
};

QString CallAnswer::describe() const {
    switch (failure) {
    case CallFailure::None:
        break;
    case CallFailure::ConnectTimeout:
        return QStringLiteral("no connection within the time allowed");
    case CallFailure::Timeout:
        return QStringLiteral("no answer within the time allowed");
    case CallFailure::Unreachable:
        return QStringLiteral("unreachable (%1)").arg(detail);
    case CallFailure::Certificate:
        return QStringLiteral("its certificate was not accepted (%1)").arg(detail);
    case CallFailure::Transport:
        return QStringLiteral("the connection failed (%1)").arg(detail);
    case CallFailure::Cancelled:
        return QStringLiteral("the learner hung up");
    }
    if (status != 200)
        return QStringLiteral("it answered HTTP %1").arg(status);
    return detail;
}

EngineClient::EngineClient(EngineEndpoint endpoint, std::chrono::milliseconds connectTimeout)
    : m_url(endpoint.url), m_connectTimeout(connectTimeout) {
    const QString scheme = m_url.scheme();
    if (!m_url.isValid() || m_url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        !m_url.userInfo().isEmpty())
        throw std::runtime_error("an engine's URL must be http:// or https:// with a host");
    const bool tls = scheme == QLatin1String("https");
    m_host = m_url.host().toStdString();
    m_port = std::to_string(m_url.port(tls ? 443 : 80));
    m_basePath = m_url.path().toStdString();
    while (!m_basePath.empty() && m_basePath.back() == '/')
        m_basePath.pop_back();
    if (!endpoint.key.isEmpty())
        m_authorization = "Bearer " + endpoint.key.toStdString();
    if (!tls)
        return;
    m_tls = std::make_unique<Tls>();
    beast::error_code ec;
    m_tls->context.set_default_verify_paths(ec);
    if (!endpoint.caFile.isEmpty()) {
        m_tls->context.load_verify_file(endpoint.caFile.toStdString(), ec);
        if (ec)
            throw std::runtime_error("cannot read the CA file " + endpoint.caFile.toStdString());
    }
    m_tls->context.set_verify_mode(net::ssl::verify_peer);
}

EngineClient::~EngineClient() = default;

namespace {

struct Exchange {
    http::request<http::string_body> request;
    http::response_parser<http::string_body> parser;
    beast::flat_buffer buffer;
    Phase phase = Phase::Resolving;
    beast::error_code error;
    long verifyResult = X509_V_OK;
    bool done = false;
};

template <class Stream>
net::awaitable<void> run(Stream& stream, beast::tcp_stream& lowest, tcp::resolver& resolver,
                         const std::string& host, const std::string& port,
                         EngineClient::Clock::time_point connectBy,
                         EngineClient::Clock::time_point deadline, Exchange& x) {
    auto ec = net::redirect_error(net::use_awaitable, x.error);
    const auto found = co_await resolver.async_resolve(host, port, ec);
    if (x.error)
        co_return;
    x.phase = Phase::Connecting;
    lowest.expires_at(connectBy);
    co_await lowest.async_connect(found, ec);
    if (x.error)
        co_return;
    lowest.expires_at(deadline);
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
        x.phase = Phase::Handshaking;
        co_await stream.async_handshake(net::ssl::stream_base::client, ec);
        x.verifyResult = SSL_get_verify_result(stream.native_handle());
        if (x.error)
            co_return;
    }
    x.phase = Phase::Exchanging;
    co_await http::async_write(stream, x.request, ec);
    if (x.error)
        co_return;
    co_await http::async_read(stream, x.buffer, x.parser, ec);
}

} // namespace

CallAnswer EngineClient::post(const std::string& path, const std::string& contentType,
                              const std::string& body, Clock::time_point deadline,
                              const Cancelled& cancelled) const {
    net::io_context ioc(1);
    tcp::resolver resolver(ioc);
    Exchange x;
    x.parser.body_limit(kLargestAnswer);
    const std::string target = m_basePath + path;
    x.request =
        http::request<http::string_body>(http::verb::post, target.empty() ? "/" : target, 11);
    const bool defaultPort = m_port == (m_tls ? "443" : "80");
    x.request.set(http::field::host, defaultPort ? m_host : m_host + ":" + m_port);
    x.request.set(http::field::user_agent, "velorin-server");
    x.request.set(http::field::accept, "application/json");
    x.request.set(http::field::content_type, contentType);
    x.request.set(http::field::connection, "close");
    if (!m_authorization.empty())
        x.request.set(http::field::authorization, m_authorization);
    x.request.body() = body;
    x.request.prepare_payload();

    const Clock::time_point connectBy = std::min(deadline, Clock::now() + m_connectTimeout);
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
    beast::tcp_stream* lowest = nullptr;
    auto finished = [&x](std::exception_ptr e) {
        x.done = true;
        if (e && !x.error)
            x.error = net::error::fault;
    };
    if (m_tls) {
        tls.emplace(ioc, m_tls->context);
        lowest = &beast::get_lowest_layer(*tls);
        SSL* ssl = tls->native_handle();
        beast::error_code notAnAddress;
        net::ip::make_address(m_host, notAnAddress);
        if (notAnAddress) {
            SSL_set_tlsext_host_name(ssl, m_host.c_str());
            SSL_set1_host(ssl, m_host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), m_host.c_str());
        }
        net::co_spawn(ioc, run(*tls, *lowest, resolver, m_host, m_port, connectBy, deadline, x),
                      finished);
    } else {
        plain.emplace(ioc);
        lowest = &*plain;
        net::co_spawn(ioc, run(*plain, *lowest, resolver, m_host, m_port, connectBy, deadline, x),
                      finished);
    }

    bool gaveUp = false;
    bool learnerLeft = false;
    while (!x.done) {
        ioc.run_for(kPollEvery);
        if (x.done || gaveUp)
            continue;
        // The stream's own timers cover connecting and the exchange; name
        // resolution has none, and a learner who left has no timer at all.
        learnerLeft = cancelled && cancelled();
        if (learnerLeft || Clock::now() >= deadline) {
            gaveUp = true;
            resolver.cancel();
            lowest->close();
        }
    }

    CallAnswer out;
    if (!x.error) {
        const auto& res = x.parser.get();
        out.status = int(res.result_int());
        out.body = res.body();
        out.retryAfter = std::string(res[http::field::retry_after]);
        return out;
    }
    out.detail = QString::fromStdString(x.error.message());
    if (learnerLeft)
        out.failure = CallFailure::Cancelled;
    else if (x.error == beast::error::timeout || gaveUp)
        out.failure =
            x.phase <= Phase::Connecting ? CallFailure::ConnectTimeout : CallFailure::Timeout;
    else if (x.phase == Phase::Handshaking && x.verifyResult != X509_V_OK) {
        out.failure = CallFailure::Certificate;
        out.detail = QString::fromLatin1(X509_verify_cert_error_string(x.verifyResult));
    } else if (x.phase <= Phase::Connecting)
        out.failure = CallFailure::Unreachable;
    else
        out.failure = CallFailure::Transport;
    return out;
}

std::string openAiPath(const QUrl& base, const char* route) {
    QString path = base.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return (path.endsWith(QLatin1String("/v1")) ? std::string() : std::string("/v1")) + route;
}

QByteArray readEngineKey(const QString& fromEnvironment, const QString& keyFile) {
    QByteArray key = fromEnvironment.toUtf8();
    if (!keyFile.isEmpty()) {
        QFile f(keyFile);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the key file " + keyFile.toStdString());
        key = f.readLine(64 * 1024);
    }
    key = key.trimmed();
    // A key goes into a header: a line break in it would write another one.
    for (const char c : key) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw std::runtime_error("an engine key must be one line of printable characters");
    }
    return key;
}

} // namespace velorin::server
