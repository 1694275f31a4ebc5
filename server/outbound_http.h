#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velorin::server {

// Where an engine server is and how to reach it: its base URL (http or
// https), a CA file trusted besides the system's store, and the key sent as
// a bearer token (never logged, never sent anywhere but this host).
struct EngineEndpoint {
    QString url;
    QString caFile;
    QByteArray key;
};

// Why a call to an engine gave no usable answer, in words fit for the log
// (and the reply): never the key, never the body.
enum class CallFailure {
    None,
    ConnectTimeout,
    Timeout, // the whole exchange took longer than its deadline
    Unreachable,
    Certificate, // TLS failed: an unverified certificate or a wrong host name
    Transport,
    Cancelled,
};

struct CallAnswer {
    CallFailure failure = CallFailure::None;
    QString detail; // for the log: the connection error, never the body
    int status = 0;
    std::string body;
    std::string retryAfter;
    bool ok() const { return failure == CallFailure::None && status == 200; }
    // One line for the log and the reply: what went wrong, not what was sent.
    QString describe() const;
};

// Posts to one engine server. Each call has a deadline for the connection and
// one for the whole exchange and polls `cancelled` (a learner who hung up)
// every few milliseconds, so no worker waits on an engine past either.
// Redirects are not followed: the key goes to the configured host only.
// Safe to call from many threads at once.
class EngineClient {
public:
    using Cancelled = std::function<bool()>;
    using Clock = std::chrono::steady_clock;

    // Throws std::runtime_error when the URL is not http(s) with a host or
    // the CA file cannot be read.
    EngineClient(EngineEndpoint endpoint, std::chrono::milliseconds connectTimeout);
    ~EngineClient();

    // POSTs `body` to the base URL's path followed by `path`.
    CallAnswer post(const std::string& path, const std::string& contentType,
                    const std::string& body, Clock::time_point deadline,
                    const Cancelled& cancelled) const;

    QUrl url() const { return m_url; }

private:
    struct Tls;
    QUrl m_url;
    std::string m_host;
    std::string m_port;
    std::string m_basePath;
    std::string m_authorization;
    std::chrono::milliseconds m_connectTimeout;
    std::unique_ptr<Tls> m_tls; // null for plain http
};

// The path of an OpenAI-compatible route ("/audio/transcriptions") below a
// base URL given with or without its "/v1".
std::string openAiPath(const QUrl& base, const char* route);

// Reads an engine's key: from the file (its first line) when one is named,
// else from the environment variable's value; nothing when neither is given. Throws
// std::runtime_error when the file cannot be read, naming only the file.
QByteArray readEngineKey(const QString& fromEnvironment, const QString& keyFile);

} // namespace velorin::server
